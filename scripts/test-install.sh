#!/usr/bin/env bash
# Proves that an install runs wherever it is put and that an application can build against it:
# installs the build tree to a temporary prefix (not /usr/local), starts every installed
# program there with a clean environment (no LD_LIBRARY_PATH), compiles every public header on
# its own, builds and runs tests/consumer three ways (CMake find_package with no C++ standard
# set, pkg-config, plain -I/-l), and builds the Debian package, checks what it holds and runs
# the same from the unpacked package.
# Usage: scripts/test-install.sh [build-dir]   (default: build, already built)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
src=$PWD/tests/consumer
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

step() { echo "install-test: $*"; }
fail() { echo "install-test: $*"; exit 1; }
# A clean environment: what a user's shell gives, without any loader path.
clean() { env -i PATH=/usr/bin:/bin HOME="$work" QT_QPA_PLATFORM=offscreen "$@"; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")

# Every program and library under Root carries a run path relative to itself, and every
# program there starts (--version) with a clean environment; the designers find their
# installed design-time packages by default.
check_relocatable() {
  local root=$1
  while IFS= read -r f; do
    if readelf -h "$f" >/dev/null 2>&1; then
      runpath=$(readelf -d "$f" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
      case $runpath in '$ORIGIN'*) ;; *) fail "${f#"$root"/} has the run path '$runpath', not one relative to itself" ;; esac
    fi
  done < <(find "$root" -type f \( -name '*.so*' -o -perm -u+x \) ! -name '*.sh')
  for program in quelvan QuelvanDemo quelvan-designer quelvan-designer40; do
    [ -e "$build/tools/$program" ] || [ -e "$build/demo/$program" ] || [ -e "$build/tools/designer/$program" ] || continue
    [ -e "$root/bin/$program" ] || fail "bin/$program is not installed"
    clean "$root/bin/$program" --version 2>/dev/null | grep -q -- "$version" \
      || fail "bin/$program --version does not start with a clean environment"
  done
  for generation in 60 40; do
    designer=quelvan-designer; [ $generation = 60 ] || designer=quelvan-designer$generation
    [ -e "$root/bin/$designer" ] || continue
    clean "$root/bin/$designer" --check-package 2>/dev/null | grep -q -- "/libexec/quelvan/quelvan${generation}d.so: " \
      || fail "$designer does not load its installed package by default"
  done
}

step "install to a temporary prefix"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
prefix=$work/prefix
libdir=$(dirname "$(find "$prefix" -name 'libquelvan60r.so' | head -1)")

step "every installed program starts from $prefix with a clean environment"
check_relocatable "$prefix"

step "every public header compiles on its own with only -I<prefix>/include"
while IFS= read -r h; do
  rel=${h#"$prefix/include/"}
  case $rel in quelvan/platform/qt/*) flags=$(pkg-config --cflags Qt6Core) ;; *) flags= ;; esac
  # shellcheck disable=SC2086
  echo "#include <$rel>" | g++ -std=c++20 -fsyntax-only -x c++ -I"$prefix/include" $flags - \
    || { echo "install-test: $rel does not compile on its own"; exit 1; }
done < <(find "$prefix/include" -name '*.h' | sort)

step "internal headers are not installed"
for internal in transaction_thread.h serial_port_driver.h fake_serial_device.h connection_internals.h; do
  if find "$prefix/include" -name "$internal" | grep -q .; then
    echo "install-test: $internal is installed"; exit 1
  fi
done
if nm -D --defined-only "$libdir/libquelvan60r.so" "$libdir/libquelvanplatform.so" | c++filt | grep -q TFakeSerialDevice; then
  echo "install-test: the fake serial device is in the library"; exit 1
fi

if [ -e "$build/demo/QuelvanDemo" ]; then
  step "the demo program beside its introduction, started through bin/QuelvanDemo"
  demo=$(readlink -f "$prefix/bin/QuelvanDemo")
  [ -x "$demo" ] || { echo "install-test: bin/QuelvanDemo does not lead to the program"; exit 1; }
  [ -f "$(dirname "$demo")/Introduction.rtf" ] || { echo "install-test: no Introduction.rtf beside $demo"; exit 1; }
  clean "$prefix/bin/QuelvanDemo" --help 2>/dev/null | grep -q -- '--port' \
    || { echo "install-test: the installed demo does not start"; exit 1; }
fi

step "find_package(Quelvan), no C++ standard set by the consumer"
cmake -S "$src" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/cmake" >/dev/null
clean "$work/cmake/consumer"

step "pkg-config"
PKG_CONFIG_PATH=$libdir/pkgconfig
export PKG_CONFIG_PATH
# shellcheck disable=SC2046
g++ "$src/main.cpp" -o "$work/consumer-pc" $(pkg-config --cflags --libs quelvan)
clean "$work/consumer-pc"
unset PKG_CONFIG_PATH

step "plain -I/-l after an install to /usr/local (staged with DESTDIR)"
DESTDIR=$work/root cmake --install "$build" --prefix /usr/local >/dev/null
root=$work/root/usr/local
g++ -std=c++20 "$src/main.cpp" -o "$work/consumer-plain" -I"$root/include" -L"$root/lib" -Wl,-rpath,"$root/lib" \
  -lquelvan60r -lquelvanplatform
clean "$work/consumer-plain"

step "Debian package"
(cd "$build" && cpack -G DEB -B "$work/deb" >/dev/null)
deb=$(find "$work/deb" -maxdepth 1 -name '*.deb' | head -1)
[ -n "$deb" ] || { echo "install-test: no .deb was made"; exit 1; }
contents=$(dpkg-deb -c "$deb")
wanted=('/usr/bin/quelvan' 'libquelvan60r.so' 'libquelvanplatform.so' '/usr/include/quelvan/quelvan.h' 'QuelvanConfig.cmake' 'quelvan.pc')
if [ -e "$build/demo/QuelvanDemo" ]; then
  wanted+=('/usr/bin/QuelvanDemo' 'quelvan/Introduction.rtf' '/usr/bin/quelvan-designer' '/usr/bin/quelvan-designer40'
    'libexec/quelvan/quelvan60d.so' 'libexec/quelvan/quelvan40d.so' 'libquelvan40r.so' 'libquelvandesign60.so'
    'libquelvandesign40.so')
fi
for want in "${wanted[@]}"; do
  grep -q -- "$want" <<<"$contents" || { echo "install-test: the package lacks $want"; exit 1; }
done
dpkg-deb -x "$deb" "$work/debroot"
multiarch=$(dirname "$(find "$work/debroot" -name 'libquelvan60r.so' | head -1)")
step "the unpacked package runs where it was unpacked, with a clean environment"
check_relocatable "$work/debroot/usr"
g++ -std=c++20 "$src/main.cpp" -o "$work/consumer-deb" -I"$work/debroot/usr/include" -L"$multiarch" \
  -Wl,-rpath,"$multiarch" -lquelvan60r -lquelvanplatform
clean "$work/consumer-deb"
step "$(basename "$deb"): $(dpkg-deb -f "$deb" Depends)"
step "all passed"
