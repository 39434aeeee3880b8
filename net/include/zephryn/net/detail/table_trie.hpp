// The structure of the tables that take updates: a trie of eight bits a
// level whose nodes are never changed once readers can see them. An update
// copies the nodes on the path to its prefix (path copying), changes the
// copies and links them in; the nodes beside the path are shared between
// the old version and the new. A version is its root, so that readers who
// took the old root read the old table whole, and those who take the new
// one the new table whole.
//
// A node is one of two kinds:
//  - a bucket: at most kBucket networks of its range, in prefix order, and
//    the intervals between their ends, each labelled by the network that
//    is the longest match there (the frozen tables' intervals, small);
//  - an inner node, at depth d: the networks of lengths 8d + 1 to 8d + 8
//    in its range (0 to 8 at the root; its "shorts"), and 256 slots, one
//    for each value of the address's byte d, each with the longest of the
//    shorts that holds the slot (pushed down from the shorts when the node
//    is made) and a child for the longer networks under the slot.
// A bucket that outgrows kBucket becomes an inner node; an inner node left
// with nothing is let go.
//
// Versions are numbered, each made from the one before, so that a node
// is in every version from the one that made it (its `generation`) to the
// one before the version that replaced it (`replaced`): a node may be
// freed once no version of that run is left, which the table judges (a
// version a snapshot holds keeps only the nodes it has). No count of
// references is kept: copying a node of 256 children would touch each of
// them, a cache miss each. Readers never write to a node. Within one
// batch of changes, a node made by the batch is changed in place: no
// reader can see it yet.
//
// Not an interface of its own: the names here may change at any release.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "zephryn/net/address.hpp"
#include "zephryn/net/detail/range_index.hpp"
#include "zephryn/net/detail/word.hpp"
#include "zephryn/net/prefix.hpp"

namespace zephryn::net::detail {

// The byte at depth `d` of an address's bits, the first byte at depth 0.
[[nodiscard]] constexpr unsigned byte_at(std::uint32_t bits, int d) noexcept {
  return static_cast<unsigned>(bits >> (24 - 8 * d)) & 0xffU;
}
[[nodiscard]] constexpr unsigned byte_at(const Uint128& bits, int d) noexcept {
  const std::uint64_t half = d < 8 ? bits.hi : bits.lo;
  return static_cast<unsigned>(half >> (56 - 8 * (d & 7))) & 0xffU;
}

// A value in a box: a std::vector of boxes holds bools as bools, so that
// a reference to one can be given.
template <class Value>
struct Boxed {
  Value value;
};

// Whether a change of a network that is there sets its value.
enum class PutMode : std::uint8_t { Assign, Insert };

// The most networks of a bucket.
inline constexpr std::size_t kBucket = 32;

template <class Address, class Value>
class TableTrie {
 public:
  using P = Prefix<Address>;
  using Key = Bits<Address>;
  static constexpr int kWidth = Family<Address>::kWidth;
  // The deepest node: an inner node there holds networks up to the width
  // and has no children.
  static constexpr int kMaxDepth = kWidth / 8 - 1;

  // Whether `p` lies in a child of an inner node at `depth`, whose own
  // networks are those of lengths 8d + 1 to 8d + 8 (0 to 8 at the root):
  // so that the networks of the most common lengths, /8, /16, /24, /32 and
  // /48, are a node's own, where a lookup finds them without a child.
  [[nodiscard]] static constexpr bool below(const P& p, int depth) noexcept {
    return p.length() > 8 * depth + 8;
  }

  enum class Kind : std::uint8_t { Bucket, Inner };

  struct Node {
    explicit Node(Kind k, int d) noexcept : kind{k}, depth{static_cast<std::uint8_t>(d)} {}

    Kind kind;
    std::uint8_t depth;
    bool dirty = false;            // its lookup fields are to be made again
    bool dead = false;             // taken out of the batch's tree, freed at its end
    std::uint64_t generation = 0;  // the version that made it
    std::uint64_t replaced = 0;    // the version that replaced it, once one has
    Node* next_waiting = nullptr;  // in the list of a version that keeps it
  };

  // Networks in prefix order, with their values.
  struct Run {
    std::vector<P> prefixes;
    std::vector<Boxed<Value>> values;

    [[nodiscard]] std::size_t size() const noexcept { return prefixes.size(); }
    // Where `p` is or would be: compared as numbers, not as the bytes
    // that Prefix's own order compares one call at a time.
    [[nodiscard]] std::size_t place(const P& p) const noexcept {
      const Key key = bits_of(p.address());
      const int length = p.length();
      const auto before = [&](const P& q) {
        const Key k = bits_of(q.address());
        return k < key || (k == key && q.length() < length);
      };
      return static_cast<std::size_t>(
          std::partition_point(prefixes.begin(), prefixes.end(), before) - prefixes.begin());
    }
    [[nodiscard]] bool holds(std::size_t at, const P& p) const noexcept {
      return at < prefixes.size() && prefixes[at] == p;
    }
    template <class V>
    void insert(std::size_t at, const P& p, V&& value) {
      values.insert(values.begin() + static_cast<std::ptrdiff_t>(at),
                    Boxed<Value>{static_cast<V&&>(value)});
      try {
        prefixes.insert(prefixes.begin() + static_cast<std::ptrdiff_t>(at), p);
      } catch (...) {
        values.erase(values.begin() + static_cast<std::ptrdiff_t>(at));
        throw;
      }
    }
    void erase(std::size_t at) {
      prefixes.erase(prefixes.begin() + static_cast<std::ptrdiff_t>(at));
      values.erase(values.begin() + static_cast<std::ptrdiff_t>(at));
    }
  };

  // Where an interval of a bucket starts, and its network's place in the
  // run plus one (0: none of the bucket's).
  struct Interval {
    Key start;
    Label label;
  };

  struct Bucket : Node {
    explicit Bucket(int depth) noexcept : Node{Kind::Bucket, depth} {}

    Run run;
    std::vector<Interval> intervals;  // side by side, for the search's reads
  };

  // A slot of an inner node, one word, so that a lookup reads one cache
  // line a level and no node's header on the way down: its child's
  // address in the low 48 bits (bit 0 set when the child is an inner
  // node: nodes are aligned) and, in the high 16, the place + 1 of the
  // longest short that holds the slot (0: none). Addresses of user space
  // fit in 48 bits on x86-64, AArch64 and Windows alike; a node allocated
  // past them is refused as memory out of reach (std::bad_alloc).
  using Slot = std::uint64_t;
  static constexpr Slot kAddressBits = (Slot{1} << 48) - 1;
  static constexpr Slot kInnerBit = 1;

  struct Inner : Node {
    explicit Inner(int depth) noexcept : Node{Kind::Inner, depth} {}

    Run shorts;
    std::uint32_t children = 0;  // slots with a child
    std::array<Slot, 256> slots{};
  };

  [[nodiscard]] static Node* child_of(Slot w) noexcept {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the slot holds the address
    return reinterpret_cast<Node*>(static_cast<std::uintptr_t>(w & kAddressBits & ~kInnerBit));
  }
  [[nodiscard]] static std::uint16_t best_of(Slot w) noexcept {
    return static_cast<std::uint16_t>(w >> 48);
  }
  [[nodiscard]] static Slot with_child(Slot w, const Node* c) noexcept {
    Slot bits = static_cast<Slot>(reinterpret_cast<std::uintptr_t>(c));
    if (c != nullptr && c->kind == Kind::Inner) bits |= kInnerBit;
    return (w & ~kAddressBits) | bits;
  }
  [[nodiscard]] static Slot with_best(Slot w, std::uint16_t best) noexcept {
    return (w & kAddressBits) | Slot{best} << 48;
  }
  // Throws std::bad_alloc for a node whose address a slot cannot hold.
  static void check_reach(const Node* n) {
    if ((static_cast<Slot>(reinterpret_cast<std::uintptr_t>(n)) & ~kAddressBits) != 0) {
      throw std::bad_alloc();
    }
  }

  // Where a node hangs: a version's root, or a slot of an inner node of
  // the batch.
  struct Link {
    Node** root = nullptr;
    Inner* parent = nullptr;
    unsigned slot = 0;

    [[nodiscard]] Node* get() const noexcept {
      return root != nullptr ? *root : child_of(parent->slots[slot]);
    }
    void set(Node* n) const noexcept {
      if (root != nullptr) {
        *root = n;
      } else {
        parent->slots[slot] = with_child(parent->slots[slot], n);
      }
    }
  };

  // A network found, and its value.
  struct Hit {
    const P* prefix = nullptr;
    const Value* value = nullptr;
  };

  // ---- Reading

  [[nodiscard]] static Hit lookup(const Node* node, const Key& key) noexcept {
    Hit best;
    int depth = 0;
    while (node != nullptr) {
      if (node->kind == Kind::Bucket) {
        const auto& b = *static_cast<const Bucket*>(node);
        const auto after =
            std::upper_bound(b.intervals.begin(), b.intervals.end(), key,
                             [](const Key& k, const Interval& iv) { return k < iv.start; });
        const Label label = (after - 1)->label;  // the first starts at 0
        if (label != 0) return at_run(b.run, label - 1);
        return best;
      }
      // Down the inner nodes, their slots alone read, then the run of the
      // inner node that had the longest short, once.
      const auto* in = static_cast<const Inner*>(node);
      const Inner* best_in = nullptr;
      unsigned best_at = 0;
      while (true) {
        const Slot w = in->slots[byte_at(key, depth)];
        if (const std::uint16_t s = best_of(w); s != 0) {
          best_in = in;
          best_at = s - 1U;
        }
        ++depth;
        node = child_of(w);
        if ((w & kInnerBit) == 0) break;
        in = static_cast<const Inner*>(node);
      }
      if (best_in != nullptr) best = at_run(best_in->shorts, best_at);
    }
    return best;
  }

  [[nodiscard]] static Hit find(const Node* node, const P& p) noexcept {
    while (node != nullptr) {
      const Run* run = nullptr;
      if (node->kind == Kind::Bucket) {
        run = &static_cast<const Bucket*>(node)->run;
      } else {
        const auto& in = *static_cast<const Inner*>(node);
        if (below(p, node->depth)) {
          node = child_of(in.slots[byte_at(bits_of(p.address()), node->depth)]);
          continue;
        }
        run = &in.shorts;
      }
      const std::size_t at = run->place(p);
      if (run->holds(at, p)) return at_run(*run, at);
      return {};
    }
    return {};
  }

  // The networks that hold `p`, widest first.
  template <class Put>
  static void covering(const Node* node, const P& p, Put put) {
    while (node != nullptr) {
      const Run* run = nullptr;
      const Inner* in = nullptr;
      if (node->kind == Kind::Bucket) {
        run = &static_cast<const Bucket*>(node)->run;
      } else {
        in = static_cast<const Inner*>(node);
        run = &in->shorts;
      }
      for (std::size_t i = 0; i < run->size(); ++i) {
        if (contains(run->prefixes[i], p)) put(at_run(*run, i));
      }
      if (in == nullptr || !below(p, node->depth)) return;
      node = child_of(in->slots[byte_at(bits_of(p.address()), node->depth)]);
    }
  }

  // The networks inside `p`, in prefix order.
  template <class Put>
  static void covered(const Node* node, const P& p, Put put) {
    while (node != nullptr && node->kind == Kind::Inner && below(p, node->depth)) {
      node = child_of(
          static_cast<const Inner*>(node)->slots[byte_at(bits_of(p.address()), node->depth)]);
    }
    for (Cursor c{node}; !c.done(); c.next()) {
      if (contains(p, *c.hit().prefix)) put(c.hit());
    }
  }

  // A walk in prefix order of the networks under a node that keeps its
  // place, for iterators: a stack of the inner nodes it is in, at most one
  // a depth.
  class Cursor {
   public:
    Cursor() noexcept = default;
    explicit Cursor(const Node* root) noexcept {
      if (root == nullptr) return;
      if (root->kind == Kind::Bucket) {
        bucket_ = static_cast<const Bucket*>(root);
        hit_ = at_run(bucket_->run, 0);
        return;
      }
      top_ = 0;
      frame() = {static_cast<const Inner*>(root), 0, 0};
      next_from_frames();
    }
    [[nodiscard]] const Hit& hit() const noexcept { return hit_; }
    [[nodiscard]] bool done() const noexcept { return hit_.prefix == nullptr; }
    void next() noexcept {
      if (bucket_ != nullptr) {
        if (++at_ < bucket_->run.size()) {
          hit_ = at_run(bucket_->run, at_);
          return;
        }
        bucket_ = nullptr;
        if (top_ >= 0) ++frame().slot;
      }
      next_from_frames();
    }

   private:
    struct Frame {
      const Inner* node = nullptr;
      unsigned slot = 0;
      std::size_t short_at = 0;
    };
    [[nodiscard]] Frame& frame() noexcept { return frames_[static_cast<std::size_t>(top_)]; }
    void next_from_frames() noexcept {
      while (top_ >= 0) {
        Frame& f = frame();
        if (f.slot == 256) {
          if (--top_ >= 0) ++frame().slot;
          continue;
        }
        const Run& shorts = f.node->shorts;
        if (f.short_at < shorts.size() &&
            start_slot(shorts.prefixes[f.short_at], f.node->depth) == f.slot) {
          hit_ = at_run(shorts, f.short_at++);
          return;
        }
        const Node* c = child_of(f.node->slots[f.slot]);
        if (c == nullptr) {
          ++f.slot;
          continue;
        }
        if (c->kind == Kind::Inner) {
          ++top_;
          frame() = {static_cast<const Inner*>(c), 0, 0};
          continue;
        }
        bucket_ = static_cast<const Bucket*>(c);
        at_ = 0;
        hit_ = at_run(bucket_->run, 0);
        return;
      }
      hit_ = {};
    }

    std::array<Frame, kMaxDepth + 1> frames_{};
    int top_ = -1;
    const Bucket* bucket_ = nullptr;
    std::size_t at_ = 0;
    Hit hit_;
  };

  // ---- Writing

  // What a batch of changes makes: nodes to finish before the new root is
  // shown, and nodes taken out, to free then.
  class Work {
   public:
    explicit Work(std::uint64_t generation) noexcept : generation_{generation} {}
    Work(const Work&) = delete;
    Work& operator=(const Work&) = delete;
    ~Work() { free_dead(); }

    [[nodiscard]] std::uint64_t generation() const noexcept { return generation_; }

    // The node at `link`, made the batch's own: copied when a version may
    // hold it, the original then replaced by this batch's version.
    Node* own(const Link& link) {
      Node* n = link.get();
      if (n->generation == generation_) return n;
      replaced_.reserve(replaced_.size() + 1);
      Node* copy = nullptr;
      if (n->kind == Kind::Bucket) {
        auto b = std::make_unique<Bucket>(*static_cast<Bucket*>(n));
        check_reach(b.get());
        copy = b.release();
      } else {
        auto in = std::make_unique<Inner>(*static_cast<Inner*>(n));
        check_reach(in.get());
        copy = in.release();
      }
      copy->generation = generation_;
      copy->dirty = false;
      link.set(copy);
      replaced_.push_back(n);
      return copy;
    }

    // Every node of a version's tree, replaced by this batch's version (the
    // table cleared).
    void replace_all(Node* n) {
      if (n == nullptr) return;
      replaced_.reserve(replaced_.size() + 1);
      replaced_.push_back(n);
      if (n->kind == Kind::Inner) {
        for (const Slot w : static_cast<Inner*>(n)->slots) replace_all(child_of(w));
      }
    }

    // The nodes of the versions before that this batch replaced.
    [[nodiscard]] std::vector<Node*>& replaced() noexcept { return replaced_; }

    // The tree at `root` of a batch that failed: its own nodes freed, the
    // versions' nodes it shared left as they were.
    void discard(Node* root) noexcept {
      free_own(root);
      replaced_.clear();
      dirty_.clear();
    }

    // A node of the batch whose lookup fields must be made again.
    void touch(Node* n) {
      if (n->dirty) return;
      dirty_.reserve(dirty_.size() + 1);
      n->dirty = true;
      dirty_.push_back(n);
    }
    // Room for `n` more nodes made and dropped, so that made() and drop()
    // of them cannot throw.
    void reserve(std::size_t n) {
      dirty_.reserve(dirty_.size() + n);
      dead_.reserve(dead_.size() + n);
    }
    // A node new in the batch.
    template <class N>
    N* made(std::unique_ptr<N> n) {
      check_reach(n.get());
      reserve(1);
      n->generation = generation_;
      n->dirty = true;
      dirty_.push_back(n.get());
      return n.release();
    }
    // A node of the batch taken out of its tree, holding no children.
    void drop(Node* n) noexcept {
      n->dead = true;
      dead_.push_back(n);
    }

    // Makes the lookup fields of every node changed; throws bad_alloc.
    void finish() {
      for (Node* n : dirty_) {
        if (n->dead) continue;
        if (n->kind == Kind::Bucket) {
          auto& b = *static_cast<Bucket*>(n);
          const IntervalList<Key> list = intervals_of(std::span<const P>{b.run.prefixes}, 0);
          std::vector<Interval> intervals;
          intervals.reserve(list.starts.size());
          for (std::size_t i = 0; i < list.starts.size(); ++i) {
            intervals.push_back({list.starts[i], list.labels[i]});
          }
          b.intervals = std::move(intervals);
        } else {
          paint(*static_cast<Inner*>(n));
        }
      }
      for (Node* n : dirty_) n->dirty = false;
      dirty_.clear();
      free_dead();
    }

   private:
    void free_dead() noexcept {
      for (Node* n : dead_) destroy(n);
      dead_.clear();
    }

    void free_own(Node* n) noexcept {
      if (n == nullptr || n->generation != generation_) return;
      if (n->kind == Kind::Inner) {
        for (const Slot w : static_cast<Inner*>(n)->slots) free_own(child_of(w));
      }
      destroy(n);
    }

    std::uint64_t generation_;
    std::vector<Node*> dirty_;
    std::vector<Node*> dead_;      // the batch's own nodes taken out
    std::vector<Node*> replaced_;  // earlier versions' nodes taken out
  };

  // Sets `p` (masked) to `value` in the tree at `root`, made the batch's
  // own on the way. Whether `p` was new.
  template <class V>
  static bool put(Work& work, Node*& root, const P& p, V&& value, PutMode mode) {
    Link link{&root};
    int depth = 0;
    while (true) {
      if (link.get() == nullptr) {
        Node* b = work.made(new_bucket(depth, p, static_cast<V&&>(value)));
        link.set(b);
        if (link.parent != nullptr) ++link.parent->children;
        return true;
      }
      Node* n = work.own(link);
      if (n->kind == Kind::Inner && below(p, depth)) {
        link = Link{nullptr, static_cast<Inner*>(n), byte_at(bits_of(p.address()), depth)};
        ++depth;
        continue;
      }
      Run& run =
          n->kind == Kind::Bucket ? static_cast<Bucket*>(n)->run : static_cast<Inner*>(n)->shorts;
      const std::size_t at = run.place(p);
      if (run.holds(at, p)) {
        if (mode == PutMode::Assign) run.values[at].value = static_cast<V&&>(value);
        return false;
      }
      run.insert(at, p, static_cast<V&&>(value));
      work.touch(n);
      if (n->kind == Kind::Bucket && run.size() > kBucket) burst(work, link);
      return true;
    }
  }

  // Takes `p` (masked) out of the tree at `root`. Whether it was there.
  static bool erase(Work& work, Node*& root, const P& p) {
    if (!find(root, p).prefix) return false;
    // The path, to let go of inner nodes left empty on the way back.
    std::array<Link, kMaxDepth + 2> path{};
    std::size_t top = 0;
    path[0] = Link{&root};
    int depth = 0;
    while (true) {
      Node* n = work.own(path[top]);
      if (n->kind == Kind::Inner && below(p, depth)) {
        path[++top] = Link{nullptr, static_cast<Inner*>(n), byte_at(bits_of(p.address()), depth)};
        ++depth;
        continue;
      }
      Run& run =
          n->kind == Kind::Bucket ? static_cast<Bucket*>(n)->run : static_cast<Inner*>(n)->shorts;
      run.erase(run.place(p));
      work.touch(n);
      break;
    }
    // Empty nodes out, from the bottom.
    while (true) {
      const Link& at = path[top];
      Node* n = at.get();
      const bool empty = n->kind == Kind::Bucket ? static_cast<Bucket*>(n)->run.size() == 0
                                                 : static_cast<Inner*>(n)->shorts.size() == 0 &&
                                                       static_cast<Inner*>(n)->children == 0;
      if (!empty) break;
      at.set(nullptr);
      work.drop(n);
      if (at.parent != nullptr) --at.parent->children;
      if (top == 0) break;
      --top;
    }
    return true;
  }

  // Frees every node of the tree at `n` (the table's end: what no other
  // version holds).
  static void free_tree(Node* n) noexcept {
    if (n == nullptr) return;
    if (n->kind == Kind::Inner) {
      for (const Slot w : static_cast<Inner*>(n)->slots) free_tree(child_of(w));
    }
    destroy(n);
  }

  [[nodiscard]] static std::size_t memory_bytes(const Node* n) noexcept {
    if (n == nullptr) return 0;
    if (n->kind == Kind::Bucket) {
      const auto& b = *static_cast<const Bucket*>(n);
      return sizeof(Bucket) + run_bytes(b.run) + b.intervals.capacity() * sizeof(Interval);
    }
    const auto& in = *static_cast<const Inner*>(n);
    std::size_t bytes = sizeof(Inner) + run_bytes(in.shorts);
    for (const Slot w : in.slots) bytes += memory_bytes(child_of(w));
    return bytes;
  }

  static void destroy(Node* n) noexcept {
    if (n->kind == Kind::Bucket) {
      delete static_cast<Bucket*>(n);
    } else {
      delete static_cast<Inner*>(n);
    }
  }

 private:
  [[nodiscard]] static Hit at_run(const Run& run, std::size_t i) noexcept {
    return {&run.prefixes[i], &run.values[i].value};
  }
  [[nodiscard]] static unsigned start_slot(const P& p, int depth) noexcept {
    return byte_at(bits_of(p.address()), depth);
  }
  [[nodiscard]] static std::size_t run_bytes(const Run& run) noexcept {
    return run.prefixes.capacity() * sizeof(P) + run.values.capacity() * sizeof(Boxed<Value>);
  }

  // Each slot's longest short, in one pass in prefix order: of two shorts
  // that overlap, the later lies inside the earlier (one that held the
  // earlier would start at or before it, and sort first), so that painting
  // each over what is there leaves every slot with its longest.
  static void paint(Inner& in) noexcept {
    for (Slot& w : in.slots) w = with_best(w, 0);
    const int base = 8 * in.depth;
    for (std::size_t i = 0; i < in.shorts.size(); ++i) {
      const P& p = in.shorts.prefixes[i];
      const unsigned first = start_slot(p, in.depth);
      const unsigned count = 1U << (base + 8 - p.length());
      for (unsigned s = first; s < first + count; ++s) {
        in.slots[s] = with_best(in.slots[s], static_cast<std::uint16_t>(i + 1));
      }
    }
  }

  template <class V>
  [[nodiscard]] static std::unique_ptr<Bucket> new_bucket(int depth, const P& p, V&& value) {
    auto b = std::make_unique<Bucket>(depth);
    b->run.insert(0, p, static_cast<V&&>(value));
    return b;
  }

  // The bucket at `link`, of the batch and over kBucket, made an inner
  // node of its depth: its shorts kept, the rest spread over its slots'
  // buckets, which burst in turn while they are over. The bucket's values
  // move: a throw midway leaves it unfit, but it is the batch's, and a
  // batch that throws is dropped whole.
  static void burst(Work& work, const Link& link) {
    auto* b = static_cast<Bucket*>(link.get());
    const int depth = b->depth;
    auto in = std::make_unique<Inner>(depth);
    std::array<std::unique_ptr<Bucket>, 256> parts;
    std::size_t made = 1;
    Run& run = b->run;
    for (std::size_t i = 0; i < run.size(); ++i) {
      const P& p = run.prefixes[i];
      if (!below(p, depth)) {
        in->shorts.insert(in->shorts.size(), p, std::move(run.values[i].value));
        continue;
      }
      auto& part = parts[byte_at(bits_of(p.address()), depth)];
      if (!part) {
        part = std::make_unique<Bucket>(depth + 1);
        check_reach(part.get());
        ++made;
      }
      part->run.insert(part->run.size(), p, std::move(run.values[i].value));
    }
    check_reach(in.get());
    work.reserve(made + 1);
    for (unsigned s = 0; s < 256; ++s) {
      if (!parts[s]) continue;
      in->slots[s] = with_child(in->slots[s], work.made(std::move(parts[s])));
      ++in->children;
    }
    auto* inner = work.made(std::move(in));
    link.set(inner);
    work.drop(b);
    for (unsigned s = 0; s < 256; ++s) {
      Node* c = child_of(inner->slots[s]);
      if (c != nullptr && static_cast<Bucket*>(c)->run.size() > kBucket) {
        burst(work, Link{nullptr, inner, s});
      }
    }
  }
};

}  // namespace zephryn::net::detail
