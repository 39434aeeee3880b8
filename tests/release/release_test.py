#!/usr/bin/env python3
"""Checks a release folder made by tools/release without installing anything:
the checksums, then each package unpacked into a scratch folder (dpkg-deb
-x, tar, unzip): the files it must hold, the unpacked worker run with the
default address and zephryn-net with a list on standard input (the .exe
files under wine, their version resources and manifests read back), the
manual pages rendered, and the library's consumer built and
run against the unpacked development packages: with CMake, with
pkg-config, with Meson, and cross-built with mingw-w64 against the Windows
archive, run under wine; and the Python module, the wheel installed into
a fresh virtual environment of Debian's Python and the .deb's module
loaded from where it unpacks, each asked a few questions.

usage: release_test.py RELEASE_DIR VERSION
"""
import gzip
import os
import re
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests/release"))
import pe_resources  # noqa: E402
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


def check_tool(name, command, version):
    """zephryn-net says its version, and merges a list read from standard
    input (CR LF line ends, as a Windows user's file has them)."""
    r = run(*command, "--version", stdin=subprocess.DEVNULL)
    check(f"{name}: zephryn-net --version", r.returncode == 0 and
          r.stdout.replace(b"\r\n", b"\n") == f"zephryn-net {version}\n".encode(),
          f"status {r.returncode}, stdout {r.stdout!r}, stderr {r.stderr!r}")
    r = run(*command, "merge", "-", input=b"10.0.0.0/25\r\n10.0.0.128/25 # b\r\n2001:db8::\r\n")
    check(f"{name}: zephryn-net merges a list from standard input",
          r.returncode == 0 and r.stdout.replace(b"\r\n", b"\n") == b"10.0.0.0/24\n2001:db8::/128\n",
          f"status {r.returncode}, stdout {r.stdout!r}, stderr {r.stderr!r}")


def check_files(name, root, files):
    missing = [f for f in files if not (root / f).is_file()]
    check(f"{name}: holds {len(files)} expected files", not missing, f"missing {missing}")


def check_man_page(name, page, program, version):
    text = gzip.decompress(page.read_bytes()).decode()
    r = run("groff", "-man", "-Tutf8", "-ww", "-z", input=text.encode())
    check(f"{name}: manual page renders without a warning", r.returncode == 0 and not r.stderr,
          r.stderr.decode())
    check(f"{name}: manual page shows version {version}", f"{program} {version}" in text)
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


def check_steps(name, steps, env=None):
    """Runs each command in turn; the check fails with the output of the
    first that fails."""
    for step in steps:
        r = run(*step, env=env)
        if r.returncode != 0:
            check(name, False, f"{' '.join(map(str, step))}:\n" + (r.stdout + r.stderr).decode()[-2000:])
            return
    check(name, True)


def check_pkg_config(scratch, libdir):
    """The consumer built with the flags pkg-config gives, and with Meson,
    which finds the library through pkg-config: the .pc file says where
    the library is from where it lies."""
    env = dict(os.environ, PKG_CONFIG_PATH=str(libdir / "pkgconfig"))
    r = run("pkg-config", "--cflags", "--libs", "zephryn-net", env=env)
    flags = r.stdout.decode().split()
    check("pkg-config: the include folder, C++23 and the library of the unpacked package",
          r.returncode == 0 and "-std=c++23" in flags and "-lzephryn_net" in flags,
          (r.stdout + r.stderr).decode())
    exe = scratch / "pkg_config_consumer"
    check_steps("the consumer builds with pkg-config --cflags --libs and runs",
                [["g++", ROOT / "tests/consumer/consumer.cpp", *flags, "-o", exe], [exe]], env)
    build = scratch / "meson"
    check_steps("the Meson project (dependency('zephryn-net')) builds and runs",
                [["meson", "setup", build, ROOT / "tests/consumer"],
                 ["meson", "compile", "-C", build], [build / "consumer"]], env)


def check_windows_program(exe, description, version):
    """A 64-bit console program that imports only system DLLs, with its
    version resource and manifest, read back from the .exe as Windows
    would read them."""
    program = exe.stem
    r = run(sys.executable, ROOT / "tests/cli/pe_imports_test.py", "x86_64-w64-mingw32-objdump",
            exe)
    check(f"zip: {exe.name} is a 64-bit console program that imports only Windows system DLLs",
          r.returncode == 0, r.stdout.decode())
    fixed, strings, manifest = pe_resources.read(exe)
    numbers = tuple(int(n) for n in version.split(".")) + (0,)
    check(f"zip: {exe.name}'s file and product versions are {version}",
          fixed == numbers and strings.get("FileVersion") == version and
          strings.get("ProductVersion") == version, f"{fixed} {strings}")
    check(f"zip: {exe.name} names its product, file and licence",
          strings.get("ProductName") == program and
          strings.get("OriginalFilename") == exe.name and
          strings.get("FileDescription") == description and
          "Apache License" in strings.get("LegalCopyright", ""), str(strings))
    text = (manifest or b"").decode()
    check(f"zip: {exe.name}'s manifest runs it as the invoker, on Windows 10 and 11",
          f'name="{program}"' in text and
          'level="asInvoker"' in text and "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}" in text and
          re.search(rf'version="{re.escape(version)}\.0"', text) is not None, text)


def check_windows_dev(scratch, archive, version, wine):
    """The library's Windows archive: its files, and the consumer cross-built
    against it with mingw-w64 and run under wine."""
    top = scratch / "windows-dev"
    with zipfile.ZipFile(archive) as z:
        z.extractall(top)
    root = top / f"zephryn-net-{version}-win64-dev"
    check_files("Windows development archive", root, [
        "include/zephryn/net/socket_address.hpp", "include/zephryn/net/prefix_set.hpp",
        "include/zephryn/net/sockaddr.hpp", "lib/libzephryn_net.a",
        "lib/cmake/ZephrynNet/ZephrynNetConfig.cmake", "lib/pkgconfig/zephryn-net.pc",
        "LICENSE.txt"])
    build = scratch / "mingw-consumer"
    check_steps("the consumer cross-builds with mingw-w64 against the archive and runs under wine", [
        ["cmake", "-S", ROOT / "tests/consumer", "-B", build,
         f"-DCMAKE_TOOLCHAIN_FILE={ROOT / 'cmake/mingw-w64-x86_64.cmake'}",
         # The toolchain keeps find_package to the mingw sysroot: the
         # package's folder is named, as a mingw user names it.
         f"-DZephrynNet_DIR={root / 'lib/cmake/ZephrynNet'}", "-DCMAKE_BUILD_TYPE=Release",
         "-DCMAKE_EXE_LINKER_FLAGS=-static"],
        ["cmake", "--build", build],
        [*wine, build / "consumer.exe", "127.0.0.1:0"]])


# What the Python module is asked once installed: its version, a set and a
# table, each a few of its paths.
PYTHON_PROBE = """
import sys, zephryn_net as zn
s = zn.PrefixSet(["10.0.0.0/25", "10.0.0.128/25", "2001:db8::/32"])
m = zn.PrefixMap({"10.0.0.0/8": "a", "10.1.0.0/16": "b"})
print(zn.__version__, s.prefixes(), m.lookup_many(["10.1.0.1", "10.2.0.1", "::1"], "-"),
      zn.__file__.startswith(sys.argv[1]))
"""


def check_python(name, python, where, version, env=None):
    r = run(python, "-c", PYTHON_PROBE, where, cwd="/", env=env)
    want = f"{version} ['10.0.0.0/24', '2001:db8::/32'] ['b', 'a', '-'] True\n"
    check(f"{name}: the module loads from there and answers", r.returncode == 0 and
          r.stdout.decode() == want, f"stdout {r.stdout!r}, stderr {r.stderr!r}")


def check_wheel(scratch, wheel, version):
    venv = scratch / "venv"
    check_steps("wheel: installs into a fresh virtual environment", [
        ["/usr/bin/python3", "-m", "venv", venv],
        [venv / "bin/python", "-m", "pip", "install", "--quiet", "--no-index", wheel]])
    check_python("wheel", venv / "bin/python", str(venv), version)
    with zipfile.ZipFile(wheel) as z:
        names = set(z.namelist())
    check("wheel: holds the module, its stubs and py.typed",
          {"zephryn_net/__init__.py", "zephryn_net/__init__.pyi", "zephryn_net/py.typed",
           "zephryn_net/_core.cpython-311-x86_64-linux-gnu.so"} <= names, str(sorted(names)))


def main():
    release, version = Path(sys.argv[1]).resolve(), sys.argv[2]
    worker_deb = release / f"zephryn-sam3-worker_{version}_amd64.deb"
    tools_deb = release / f"zephryn-net-tools_{version}_amd64.deb"
    dev_deb = release / f"libzephryn-net-dev_{version}_amd64.deb"
    tarball = release / f"zephryn-sam3-worker-{version}-linux-x86_64.tar.gz"
    archive = release / f"zephryn-sam3-worker-{version}-win64.zip"
    windows_dev = release / f"zephryn-net-{version}-win64-dev.zip"
    wheel = release / f"zephryn_net-{version}-cp311-cp311-linux_x86_64.whl"
    python_deb = release / f"python3-zephryn-net_{version}_amd64.deb"

    r = run("sha256sum", "--strict", "-c", "SHA256SUMS", cwd=release)
    listed = sorted(line.split()[1] for line in (release / "SHA256SUMS").read_text().splitlines())
    expected = sorted(p.name for p in (worker_deb, tools_deb, dev_deb, tarball, archive,
                                       windows_dev, wheel, python_deb))
    check("SHA256SUMS lists the eight artifacts and every sum matches",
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
                       "zephryn-sam3-worker", version)
        check("worker package: copyright refers to Debian's Apache-2.0",
              "/usr/share/common-licenses/Apache-2.0" in (worker / doc / "copyright").read_text())
        r = run("dpkg-deb", "-f", worker_deb, "Version", "Package", "Architecture")
        check("worker package: control fields", r.stdout.decode().split() ==
              ["Version:", version, "Package:", "zephryn-sam3-worker", "Architecture:", "amd64"],
              r.stdout.decode())

        tools = scratch / "tools"
        run("dpkg-deb", "-x", tools_deb, tools, check=True)
        doc = "usr/share/doc/zephryn-net-tools"
        check_files("zephryn-net package", tools, ["usr/bin/zephryn-net",
                                                   "usr/share/man/man1/zephryn-net.1.gz",
                                                   f"{doc}/copyright", f"{doc}/changelog.gz"])
        check_tool("unpacked zephryn-net package", [tools / "usr/bin/zephryn-net"], version)
        r = run("readelf", "-lW", tools / "usr/bin/zephryn-net")
        check("zephryn-net package: zephryn-net is linked statically (no program interpreter)",
              r.returncode == 0 and b"INTERP" not in r.stdout)
        check_man_page("zephryn-net package", tools / "usr/share/man/man1/zephryn-net.1.gz",
                       "zephryn-net", version)
        r = run("dpkg-deb", "-f", tools_deb, "Version", "Package", "Architecture")
        check("zephryn-net package: control fields", r.stdout.decode().split() ==
              ["Version:", version, "Package:", "zephryn-net-tools", "Architecture:", "amd64"],
              r.stdout.decode())

        dev = scratch / "dev"
        run("dpkg-deb", "-x", dev_deb, dev, check=True)
        lib = f"usr/lib/{MULTIARCH}"
        check_files("development package", dev, [
            "usr/include/zephryn/net/socket_address.hpp", "usr/include/zephryn/net/text.hpp",
            "usr/include/zephryn/net/sockaddr.hpp", f"{lib}/libzephryn_net.a",
            f"{lib}/cmake/ZephrynNet/ZephrynNetConfig.cmake", f"{lib}/pkgconfig/zephryn-net.pc",
            "usr/include/zephryn/net/prefix.hpp", "usr/include/zephryn/net/prefix_set.hpp",
            "usr/share/doc/libzephryn-net-dev/copyright",
            "usr/share/doc/libzephryn-net-dev/changelog.gz"])
        check_consumer(scratch, dev / "usr")
        check_pkg_config(scratch, dev / lib)

        py = scratch / "python-deb"
        run("dpkg-deb", "-x", python_deb, py, check=True)
        site = py / "usr/lib/python3/dist-packages"
        doc = "usr/share/doc/python3-zephryn-net"
        check_files("Python package", py, [
            "usr/lib/python3/dist-packages/zephryn_net/__init__.py",
            "usr/lib/python3/dist-packages/zephryn_net/_core.cpython-311-x86_64-linux-gnu.so",
            f"{doc}/copyright", f"{doc}/changelog.gz"])
        r = run("dpkg-deb", "-f", python_deb, "Version", "Package", "Architecture")
        check("Python package: control fields", r.stdout.decode().split() ==
              ["Version:", version, "Package:", "python3-zephryn-net", "Architecture:", "amd64"],
              r.stdout.decode())
        check_python("Python package, unpacked", "/usr/bin/python3", str(site), version,
                     env={**os.environ, "PYTHONPATH": str(site)})
        check_wheel(scratch, wheel, version)

        tree = scratch / "tree"
        tree.mkdir()
        run("tar", "-xzf", tarball, "-C", tree, check=True)
        top = tree / f"zephryn-sam3-worker-{version}-linux-x86_64"
        check_files("install tree", top, ["bin/zephryn-sam3-worker", "bin/zephryn-net",
                                          "share/man/man1/zephryn-sam3-worker.1.gz",
                                          "share/man/man1/zephryn-net.1.gz",
                                          "include/zephryn/net/socket_address.hpp",
                                          f"lib/{MULTIARCH}/libzephryn_net.a"])
        check_worker("unpacked install tree", [top / "bin/zephryn-sam3-worker"])
        check_tool("unpacked install tree", [top / "bin/zephryn-net"], version)

        windows = scratch / "windows"
        with zipfile.ZipFile(archive) as z:
            names = sorted(z.namelist())
            z.extractall(windows)
        folder = f"zephryn-sam3-worker-{version}-win64"
        want = sorted(f"{folder}/{f}" for f in ("LICENSE.txt", "README.txt",
                                                "zephryn-sam3-worker.exe", "zephryn-net.exe"))
        check("zip: the two .exe files, README.txt and LICENSE.txt in one folder", names == want,
              str(names))
        exe = windows / folder / "zephryn-sam3-worker.exe"
        tool_exe = windows / folder / "zephryn-net.exe"
        check_windows_program(exe, "Console worker for sam3 models", version)
        check_windows_program(tool_exe, "Merge, intersect, subtract, grep and look up address lists; "
                              "write MaxMind DB files",
                              version)
        # A wine prefix of the test's own, made before the run, so that what
        # wine says while it makes one is not taken for the worker's output.
        os.environ.update(WINEPREFIX=str(scratch / "wineprefix"), WINEDEBUG="-all")
        # Without address-space randomization where it can be turned off,
        # as cmake/wine-run.sh says why.
        norandom = ["setarch", os.uname().machine, "-R"]
        if run(*norandom, "true").returncode != 0:
            norandom = []
        run(*norandom, "wineboot", "--init", check=True)
        run("wineserver", "--wait")
        wine = [ROOT / "cmake/wine-run.sh", scratch / "wineprefix"]
        check_worker("unpacked .exe under wine", [*wine, exe])
        check_tool("unpacked zephryn-net.exe under wine", [*wine, tool_exe], version)
        check_windows_dev(scratch, windows_dev, version, wine)
        run("wineserver", "-k")

    print(f"{failures} failed" if failures else "all release checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
