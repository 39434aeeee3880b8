#!/usr/bin/env python3
"""Checks a release folder made by tools/release without installing anything:
the checksums, then each package unpacked into a scratch folder (dpkg-deb
-x, tar, unzip): the files it must hold, the unpacked worker run with the
default address (the .exe under wine), the manual page rendered, and the
library's consumer project built and run against the unpacked development
package.

usage: release_test.py RELEASE_DIR VERSION
"""
import gzip
import os
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
DEVICE = b"Error: the tensor library was built without Metal support\n"
MULTIARCH = "x86_64-linux-gnu"

failures = 0


def check(name, ok, detail=""):
    global failures
    print(("ok   " if ok else "FAIL ") + name + ("" if ok or not detail else f": {detail}"))
    failures += not ok


def run(*args, **kwargs):
    return subprocess.run([str(a) for a in args], capture_output=True, **kwargs)


def check_worker(name, command):
    """The default address parses; the run ends with the device line."""
    r = run(*command, "models", stdin=subprocess.DEVNULL)
    check(f"{name}: device line on standard error, status 1, nothing on standard output",
          r.returncode == 1 and r.stderr == DEVICE and r.stdout == b"",
          f"status {r.returncode}, stderr {r.stderr!r}, stdout {r.stdout!r}")


def check_files(name, root, files):
    missing = [f for f in files if not (root / f).is_file()]
    check(f"{name}: holds {len(files)} expected files", not missing, f"missing {missing}")


def check_man_page(name, page, version):
    text = gzip.decompress(page.read_bytes()).decode()
    r = run("groff", "-man", "-Tutf8", "-ww", "-z", input=text.encode())
    check(f"{name}: manual page renders without a warning", r.returncode == 0 and not r.stderr,
          r.stderr.decode())
    check(f"{name}: manual page shows version {version}", f"zephryn-sam3-worker {version}" in text)
    # gzip -9 marks maximum compression in the header's XFL byte; -n leaves
    # the name out and the time at 0.
    raw = page.read_bytes()
    check(f"{name}: manual page compressed with -9n", raw[8] == 2 and raw[4:8] == b"\0\0\0\0" and
          not raw[3] & 0x08)


def check_consumer(scratch, prefix):
    build = scratch / "consumer"
    steps = [["cmake", "-S", ROOT / "tests/consumer", "-B", build, f"-DCMAKE_PREFIX_PATH={prefix}",
              "-DCMAKE_BUILD_TYPE=Release"],
             ["cmake", "--build", build],
             [build / "consumer", "127.0.0.1:0"]]
    for step in steps:
        r = run(*step)
        if r.returncode != 0:
            check("the consumer builds and runs against the unpacked development package", False,
                  (r.stdout + r.stderr).decode()[-2000:])
            return
    check("the consumer builds and runs against the unpacked development package", True)


def main():
    release, version = Path(sys.argv[1]).resolve(), sys.argv[2]
    worker_deb = release / f"zephryn-sam3-worker_{version}_amd64.deb"
    dev_deb = release / f"libzephryn-net-dev_{version}_amd64.deb"
    tarball = release / f"zephryn-sam3-worker-{version}-linux-x86_64.tar.gz"
    archive = release / f"zephryn-sam3-worker-{version}-win64.zip"

    r = run("sha256sum", "--strict", "-c", "SHA256SUMS", cwd=release)
    listed = sorted(line.split()[1] for line in (release / "SHA256SUMS").read_text().splitlines())
    expected = sorted(p.name for p in (worker_deb, dev_deb, tarball, archive))
    check("SHA256SUMS lists the four artifacts and every sum matches",
          r.returncode == 0 and listed == expected, (r.stdout + r.stderr).decode() + str(listed))

    with tempfile.TemporaryDirectory() as tmp:
        scratch = Path(tmp)

        worker = scratch / "worker"
        run("dpkg-deb", "-x", worker_deb, worker, check=True)
        doc = "usr/share/doc/zephryn-sam3-worker"
        check_files("worker package", worker, ["usr/bin/zephryn-sam3-worker",
                                               "usr/share/man/man1/zephryn-sam3-worker.1.gz",
                                               f"{doc}/copyright", f"{doc}/changelog.gz"])
        check_worker("unpacked worker package", [worker / "usr/bin/zephryn-sam3-worker"])
        r = run("readelf", "-lW", worker / "usr/bin/zephryn-sam3-worker")
        check("worker package: the worker is linked statically (no program interpreter)",
              r.returncode == 0 and b"INTERP" not in r.stdout)
        check_man_page("worker package", worker / "usr/share/man/man1/zephryn-sam3-worker.1.gz",
                       version)
        check("worker package: copyright refers to Debian's Apache-2.0",
              "/usr/share/common-licenses/Apache-2.0" in (worker / doc / "copyright").read_text())
        r = run("dpkg-deb", "-f", worker_deb, "Version", "Package", "Architecture")
        check("worker package: control fields", r.stdout.decode().split() ==
              ["Version:", version, "Package:", "zephryn-sam3-worker", "Architecture:", "amd64"],
              r.stdout.decode())

        dev = scratch / "dev"
        run("dpkg-deb", "-x", dev_deb, dev, check=True)
        lib = f"usr/lib/{MULTIARCH}"
        check_files("development package", dev, [
            "usr/include/zephryn/net/socket_address.hpp", "usr/include/zephryn/net/text.hpp",
            "usr/include/zephryn/net/sockaddr.hpp", f"{lib}/libzephryn_net.a",
            f"{lib}/cmake/ZephrynNet/ZephrynNetConfig.cmake",
            "usr/share/doc/libzephryn-net-dev/copyright",
            "usr/share/doc/libzephryn-net-dev/changelog.gz"])
        check_consumer(scratch, dev / "usr")

        tree = scratch / "tree"
        tree.mkdir()
        run("tar", "-xzf", tarball, "-C", tree, check=True)
        top = tree / f"zephryn-sam3-worker-{version}-linux-x86_64"
        check_files("install tree", top, ["bin/zephryn-sam3-worker",
                                          "share/man/man1/zephryn-sam3-worker.1.gz",
                                          "include/zephryn/net/socket_address.hpp",
                                          f"lib/{MULTIARCH}/libzephryn_net.a"])
        check_worker("unpacked install tree", [top / "bin/zephryn-sam3-worker"])

        windows = scratch / "windows"
        with zipfile.ZipFile(archive) as z:
            names = sorted(z.namelist())
            z.extractall(windows)
        folder = f"zephryn-sam3-worker-{version}-win64"
        want = sorted(f"{folder}/{f}" for f in ("LICENSE.txt", "README.txt",
                                                "zephryn-sam3-worker.exe"))
        check("zip: the .exe, README.txt and LICENSE.txt in one folder", names == want, str(names))
        exe = windows / folder / "zephryn-sam3-worker.exe"
        r = run(sys.executable, ROOT / "tests/cli/pe_imports_test.py", "x86_64-w64-mingw32-objdump",
                exe)
        check("zip: a 64-bit console .exe that imports only Windows system DLLs", r.returncode == 0,
              r.stdout.decode())
        # A wine prefix of the test's own, made before the run, so that what
        # wine says while it makes one is not taken for the worker's output.
        os.environ.update(WINEPREFIX=str(scratch / "wineprefix"), WINEDEBUG="-all")
        run("wineboot", "--init", check=True)
        run("wineserver", "--wait")
        check_worker("unpacked .exe under wine",
                     [ROOT / "cmake/wine-run.sh", scratch / "wineprefix", exe])
        run("wineserver", "-k")

    print(f"{failures} failed" if failures else "all release checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
