#!/usr/bin/perl
# Writes a MaxMind DB of a prefix and country table (make_tables.py's
# country.txt) for libmaxminddb to read in the benchmark: each network
# maps to { country => { iso_code => CODE } }, the shape of the GeoIP2
# country databases. IPv4 networks go where the format keeps them
# (::a.b.c.d/96+n), and nothing is aliased or left out as reserved, so
# that the database answers exactly as the table does.
#
# usage: write_mmdb.pl TABLE OUT.mmdb
use strict;
use warnings;
use MaxMind::DB::Writer::Tree;

my ($table, $out) = @ARGV;
die "usage: write_mmdb.pl TABLE OUT.mmdb\n" unless defined $out;

my %types = (country => 'map', iso_code => 'utf8_string');
my $tree = MaxMind::DB::Writer::Tree->new(
    ip_version               => 6,
    record_size              => 32,
    database_type            => 'Zephryn-Bench-Country',
    languages                => ['en'],
    description              => { en => 'tor-geoipdb countries, for a benchmark' },
    map_key_type_callback    => sub { $types{ $_[0] } },
    remove_reserved_networks => 0,
    alias_ipv6_to_ipv4       => 0,
);

open my $in, '<', $table or die "$table: $!\n";
while (my $line = <$in>) {
    my ($network, $code) = split ' ', $line;
    $tree->insert_network($network, { country => { iso_code => $code } });
}
close $in;

open my $fh, '>:raw', $out or die "$out: $!\n";
$tree->write_tree($fh);
close $fh or die "$out: $!\n";
