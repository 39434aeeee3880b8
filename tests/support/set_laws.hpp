// The laws of the set algorithms, checked against the window model the
// same way by the model tests, the set fuzzer and its corpus replay:
// collapse gives the model's normal form and keeps it; union, intersection
// and difference of normal forms give the normal forms of the model's OR,
// AND and AND NOT; membership agrees with the model and with a scan.
#pragma once

#include <algorithm>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "window_set.hpp"
#include "zephryn/net/prefix_set.hpp"
#include "zephryn/net/text.hpp"

namespace zephryn::testing_support {

template <class P>
std::string text_of_list(const std::vector<P>& prefixes) {
  std::string out;
  for (const P& p : prefixes) out.append(out.empty() ? "" : " ").append(net::to_string(p));
  return out;
}

// The parts one after the other. (Appended: GCC 12 warns wrongly, with
// -Wrestrict, about a chain of std::string additions.)
template <class... Parts>
std::string joined(const Parts&... parts) {
  std::string out;
  (out.append(parts), ...);
  return out;
}

// Empty when every law holds for the raw lists `a` and `b` of the window
// at `base` and for each address of `probes`; else the first that fails.
template <class Address>
std::string set_mismatch(U128 base, std::vector<net::Prefix<Address>> a,
                         std::vector<net::Prefix<Address>> b, const std::vector<Address>& probes) {
  using P = net::Prefix<Address>;
  WindowSet<Address> ma{base};
  WindowSet<Address> mb{base};
  for (const P& p : a) ma.add(p);
  for (const P& p : b) mb.add(p);
  // The raw lists, named in a report.
  const auto fails = [raw_a = a, raw_b = b](const auto&... what) {
    return joined("[", text_of_list(raw_a), "] [", text_of_list(raw_b), "]: ", what...);
  };

  const std::vector<P> na = ma.normal_form();
  const std::vector<P> nb = mb.normal_form();
  a.resize(net::collapse(a));
  b.resize(net::collapse(b));
  if (a != na) return fails("collapse gives ", text_of_list(a), ", not ", text_of_list(na));
  if (b != nb) return fails("collapse gives ", text_of_list(b), ", not ", text_of_list(nb));
  std::vector<P> again = a;
  again.resize(net::collapse(again));
  if (again != a) return fails("collapse of the normal form changes it");

  std::vector<P> u;
  std::vector<P> i;
  std::vector<P> d;
  net::union_of(na, nb, std::back_inserter(u));
  net::intersection_of(na, nb, std::back_inserter(i));
  net::difference_of(na, nb, std::back_inserter(d));
  if (u != ma.unite(mb).normal_form()) return fails("union ", text_of_list(u));
  if (i != ma.intersect(mb).normal_form()) return fails("intersection ", text_of_list(i));
  if (d != ma.subtract(mb).normal_form()) return fails("difference ", text_of_list(d));

  for (const Address& x : probes) {
    const bool in = net::contains(std::span<const P>{na}, x);
    const bool scanned =
        std::any_of(na.begin(), na.end(), [&x](const P& p) { return net::contains(p, x); });
    if (in != ma.contains(x) || in != scanned) return fails("contains ", net::to_string(x));
  }
  return {};
}

}  // namespace zephryn::testing_support
