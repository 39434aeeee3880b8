# fetch_geoipdb DIR: Debian's tor-geoipdb unpacked into DIR (its ranges in
# DIR/usr/share/tor/geoip and geoip6), downloaded with apt-get and never
# installed: the package would pull in the tor daemon. For the benchmarks
# to source.
fetch_geoipdb() {
  mkdir -p "$1"
  # As root, apt would hand the download to its own user, who may not
  # write here.
  local sandbox=()
  ((EUID == 0)) && sandbox=(-o APT::Sandbox::User=root)
  (cd "$1" && apt-get download "${sandbox[@]}" tor-geoipdb >/dev/null &&
    dpkg-deb -x tor-geoipdb_*.deb .)
}
