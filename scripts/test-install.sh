#!/usr/bin/env bash
# Proves that an application can build against an installed Quelvan: installs the build tree
# to a temporary prefix, compiles every public header on its own, builds and runs
# tests/consumer three ways (CMake find_package with no C++ standard set, pkg-config, plain
# -I/-l), and builds the Debian package and checks what it holds.
# Usage: scripts/test-install.sh [build-dir]   (default: build, already built)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
src=$PWD/tests/consumer
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

step() { echo "install-test: $*"; }

step "install to a temporary prefix"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
prefix=$work/prefix
libdir=$(dirname "$(find "$prefix" -name 'libquelvan60r.so' | head -1)")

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
  LD_LIBRARY_PATH=$libdir QT_QPA_PLATFORM=offscreen "$prefix/bin/QuelvanDemo" --help | grep -q -- '--port' \
    || { echo "install-test: the installed demo does not start"; exit 1; }
fi

step "find_package(Quelvan), no C++ standard set by the consumer"
cmake -S "$src" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/cmake" >/dev/null
"$work/cmake/consumer"

step "pkg-config"
PKG_CONFIG_PATH=$libdir/pkgconfig
export PKG_CONFIG_PATH
# shellcheck disable=SC2046
g++ "$src/main.cpp" -o "$work/consumer-pc" $(pkg-config --cflags --libs quelvan)
LD_LIBRARY_PATH=$libdir "$work/consumer-pc"
unset PKG_CONFIG_PATH

step "plain -I/-l after an install to /usr/local (staged with DESTDIR)"
DESTDIR=$work/root cmake --install "$build" --prefix /usr/local >/dev/null
root=$work/root/usr/local
g++ -std=c++20 "$src/main.cpp" -o "$work/consumer-plain" -I"$root/include" -L"$root/lib" -lquelvan60r -lquelvanplatform
LD_LIBRARY_PATH=$root/lib "$work/consumer-plain"

step "Debian package"
(cd "$build" && cpack -G DEB -B "$work/deb" >/dev/null)
deb=$(find "$work/deb" -maxdepth 1 -name '*.deb' | head -1)
[ -n "$deb" ] || { echo "install-test: no .deb was made"; exit 1; }
contents=$(dpkg-deb -c "$deb")
for want in '/usr/bin/quelvan' '/usr/bin/QuelvanDemo' 'quelvan/Introduction.rtf' 'libquelvan60r.so' 'libquelvanplatform.so' '/usr/include/quelvan/quelvan.h' 'QuelvanConfig.cmake' 'quelvan.pc'; do
  grep -q -- "$want" <<<"$contents" || { echo "install-test: the package lacks $want"; exit 1; }
done
dpkg-deb -x "$deb" "$work/debroot"
multiarch=$(dirname "$(find "$work/debroot" -name 'libquelvan60r.so' | head -1)")
g++ -std=c++20 "$src/main.cpp" -o "$work/consumer-deb" -I"$work/debroot/usr/include" -L"$multiarch" -lquelvan60r -lquelvanplatform
LD_LIBRARY_PATH=$multiarch "$work/consumer-deb"
LD_LIBRARY_PATH=$multiarch "$work/debroot/usr/bin/quelvan" --help >/dev/null
step "$(basename "$deb"): $(dpkg-deb -f "$deb" Depends)"
step "all passed"
