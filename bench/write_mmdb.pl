#!/usr/bin/perl
# Writes a MaxMind DB of "PREFIX VALUE" tables (make_tables.py's) for the
# benchmarks, in the shape of the published databases:
#   country  each network maps to { country => { iso_code => CODE } }, as
#            the country databases do
#   asn      each network maps to { autonomous_system_number => N }, as
#            the ASN databases do
# IPv4 networks go where the format keeps them (::a.b.c.d/96+n), and
# nothing is aliased or left out as reserved, so that the database answers
# exactly as the tables do.
#
# usage: write_mmdb.pl country|asn OUT.mmdb TABLE...
use strict;
use warnings;
use MaxMind::DB::Writer::Tree;

my ($kind, $out, @tables) = @ARGV;
die "usage: write_mmdb.pl country|asn OUT.mmdb TABLE...\n"
  unless defined $kind && ($kind eq 'country' || $kind eq 'asn') && @tables;

my %types = (country => 'map', iso_code => 'utf8_string', autonomous_system_number => 'uint32');
my $tree = MaxMind::DB::Writer::Tree->new(
    ip_version               => 6,
    record_size              => $kind eq 'asn' ? 28 : 32,
    database_type            => $kind eq 'asn' ? 'Zephryn-Bench-ASN' : 'Zephryn-Bench-Country',
    languages                => ['en'],
    description              => { en => "$kind tables, for a benchmark" },
    map_key_type_callback    => sub { $types{ $_[0] } },
    remove_reserved_networks => 0,
    alias_ipv6_to_ipv4       => 0,
);

for my $table (@tables) {
    open my $in, '<', $table or die "$table: $!\n";
    while (my $line = <$in>) {
        my ($network, $value) = split ' ', $line;
        if ($kind eq 'country') {
            $tree->insert_network($network, { country => { iso_code => $value } });
        } else {
            $tree->insert_network($network, { autonomous_system_number => $value + 0 });
        }
    }
    close $in;
}

open my $fh, '>:raw', $out or die "$out: $!\n";
$tree->write_tree($fh);
close $fh or die "$out: $!\n";
