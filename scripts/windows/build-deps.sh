#!/usr/bin/env bash
# Builds the libraries the Windows x86-64 programs link, from Debian's own source packages, static,
# into a prefix outside the clone, and installs the cross compiler and wine. A prefix that a run
# finished is reused by later runs on the same machine: its folder name is keyed by this script and
# by the exact source versions, so a changed script or version builds a fresh one beside it.
#
# Prints the prefix's path as its last line; with --print-prefix it only prints where the prefix is
# or would be. VKZ_WINDOWS_PREFIX_ROOT moves the cache (default /var/cache/vkz-windows);
# VKZ_BUILD_JOBS sets the parallelism.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
cache_root="${VKZ_WINDOWS_PREFIX_ROOT:-/var/cache/vkz-windows}"
jobs="${VKZ_BUILD_JOBS:-$(nproc)}"
triplet=x86_64-w64-mingw32
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

log() { printf '[windows-deps] %s\n' "$*" >&2; }

# Upstream versions are pinned; the Debian revision is the first of the listed ones the archive
# still serves (security updates replace revisions, and the archive drops the old ones).
declare -A upstream=(
  [fmtlib]="9.1.0+ds1-2"
  [pcre2]="10.42-1"
  [libyaml]="0.2.5-1"
  [sqlite3]="3.40.1-2+deb12u2 3.40.1-2+deb12u1 3.40.1-2"
  [libzip]="1.7.3-1"
  [openssl]="3.0.17-1~deb12u2 3.0.20-1~deb12u2 3.0.22-1~deb12u2"
  [curl]="7.88.1-10+deb12u15 7.88.1-10+deb12u12 7.88.1-10+deb12u5"
  [icu]="72.1-3+deb12u1 72.1-3"
  [pugixml]="1.13-0.2"
  [expat]="2.5.0-1+deb12u2 2.5.0-1+deb12u6 2.5.0-1+deb12u1"
  [googletest]="1.12.1-0.2"
)
order=(fmtlib pcre2 libyaml sqlite3 libzip openssl curl icu pugixml expat googletest)

install_packages() {
  local wanted=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools
    binutils-mingw-w64-x86-64 libz-mingw-w64-dev wine wine64 dpkg-dev cmake ninja-build make
    perl tcl python3 libboost1.81-dev)
  local missing=()
  for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  local src_list=/etc/apt/sources.list.d/vkz-windows-src.sources
  local refresh=0
  if ! grep -rqs '^Types: deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
    log "adding the source package lists"
    printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm bookworm-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n\nTypes: deb-src\nURIs: http://deb.debian.org/debian-security\nSuites: bookworm-security\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' |
      $SUDO tee "$src_list" >/dev/null
    refresh=1
  fi
  if [ ${#missing[@]} -gt 0 ] || [ "$refresh" -eq 1 ]; then
    $SUDO apt-get update -q
  fi
  if [ ${#missing[@]} -gt 0 ]; then
    log "installing: ${missing[*]}"
    $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
}

# The first listed revision of $1 that the archive lists as a source.
resolve_version() {
  local pkg="$1" listed
  listed="$(apt-cache showsrc "$pkg" 2>/dev/null | awk '/^Version:/ {print $2}')"
  for v in ${upstream[$pkg]}; do
    if grep -qxF "$v" <<<"$listed"; then
      echo "$v"
      return 0
    fi
  done
  log "no pinned revision of $pkg is served (listed: $(echo $listed))"
  return 1
}

install_packages

declare -A version
key_input="$(sha256sum "$here/build-deps.sh" "$here/toolchain.cmake" | awk '{print $1}')"
for p in "${order[@]}"; do
  version[$p]="$(resolve_version "$p")"
  key_input+=" $p=${version[$p]}"
done
key="$(printf '%s' "$key_input" | sha256sum | cut -c1-16)"
prefix="$cache_root/$key"
if [ "${1:-}" = "--print-prefix" ]; then
  echo "$prefix"
  exit 0
fi
if [ -f "$prefix/.complete" ]; then
  log "reusing $prefix"
  echo "$prefix"
  exit 0
fi

$SUDO mkdir -p "$cache_root"
$SUDO chown "$(id -u):$(id -g)" "$cache_root"
# A prefix without its completion mark is what an interrupted run left: the libraries it marked as
# installed stay, the others are built again.
work="$(mktemp -d "$cache_root/build.XXXXXX")"
trap 'rm -rf "$work"' EXIT
staging="$prefix"
mkdir -p "$staging/lib/pkgconfig" "$staging/include"

fetch() {
  local pkg="$1"
  (cd "$work" && apt-get source -q --download-only "$pkg=${version[$pkg]}" >&2)
  # Unpacking applies Debian's own patches, which are part of the pinned source.
  (cd "$work" && dpkg-source -x "$(ls "$work"/"${pkg}"_*.dsc | head -1)" "$work/src-$pkg" >/dev/null)
  echo "$work/src-$pkg"
}

toolchain="$here/toolchain.cmake"
cmake_cross() {
  local src="$1" bld="$2"; shift 2
  cmake -S "$src" -B "$bld" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVKZ_WINDOWS_PREFIX="$staging" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$staging" -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_POSITION_INDEPENDENT_CODE=OFF "$@" >"$bld.configure.log" 2>&1 ||
    { cat "$bld.configure.log" >&2; return 1; }
  cmake --build "$bld" --parallel "$jobs" >"$bld.build.log" 2>&1 || { tail -50 "$bld.build.log" >&2; return 1; }
  cmake --install "$bld" >/dev/null
}

export PATH="/usr/bin:$PATH"
cc="$triplet-gcc-posix"
cxx="$triplet-g++-posix"

build_fmtlib() {
  cmake_cross "$(fetch fmtlib)" "$work/b-fmt" -DFMT_TEST=OFF -DFMT_DOC=OFF -DFMT_INSTALL=ON
}
build_pcre2() {
  cmake_cross "$(fetch pcre2)" "$work/b-pcre2" -DPCRE2_BUILD_PCRE2_8=ON -DPCRE2_BUILD_PCRE2_16=ON \
    -DPCRE2_SUPPORT_JIT=ON -DPCRE2_BUILD_TESTS=OFF -DPCRE2_BUILD_PCRE2GREP=OFF
}
build_libyaml() {
  cmake_cross "$(fetch libyaml)" "$work/b-yaml" -DBUILD_TESTING=OFF -DINSTALL_CMAKE_DIR=lib/cmake/yaml
  # Its CMake build installs no pkg-config file.
  cat >"$staging/lib/pkgconfig/yaml-0.1.pc" <<EOF
prefix=$staging
libdir=\${prefix}/lib
includedir=\${prefix}/include
Name: LibYAML
Description: Library to parse and emit YAML
Version: 0.2.5
Cflags: -I\${includedir} -DYAML_DECLARE_STATIC
Libs: -L\${libdir} -lyaml
EOF
}
build_sqlite3() {
  # The autotools build cannot make the library for a mingw host; the amalgamation is one file
  # that picks the Win32 file layer by itself.
  local src; src="$(fetch sqlite3)"
  (cd "$src" && ./configure >/dev/null && make -j"$jobs" sqlite3.c >/dev/null)
  mkdir -p "$work/b-sqlite"
  "$cc" -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_FTS5 -DSQLITE_ENABLE_JSON1 -c "$src/sqlite3.c" \
    -o "$work/b-sqlite/sqlite3.o"
  "$triplet-gcc-ar-posix" rcs "$staging/lib/libsqlite3.a" "$work/b-sqlite/sqlite3.o"
  cp "$src/sqlite3.h" "$src/sqlite3ext.h" "$staging/include/"
  cat >"$staging/lib/pkgconfig/sqlite3.pc" <<EOF
prefix=$staging
libdir=\${prefix}/lib
includedir=\${prefix}/include
Name: SQLite
Description: SQL database engine
Version: 3.40.1
Cflags: -I\${includedir}
Libs: -L\${libdir} -lsqlite3
EOF
}
build_libzip() {
  cmake_cross "$(fetch libzip)" "$work/b-zip" -DENABLE_WINDOWS_CRYPTO=ON -DENABLE_OPENSSL=OFF \
    -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
    -DZLIB_LIBRARY=/usr/$triplet/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$triplet/include
}
build_openssl() {
  local src; src="$(fetch openssl)"
  (cd "$src" && ./Configure mingw64 --cross-compile-prefix="$triplet-" CC=gcc-posix AR=gcc-ar-posix \
    RANLIB=gcc-ranlib-posix no-shared no-tests no-module --prefix="$staging" --libdir=lib >"$work/openssl.configure.log" 2>&1 &&
    make -j"$jobs" build_sw >"$work/openssl.build.log" 2>&1 && make install_sw >/dev/null 2>&1) ||
    { tail -40 "$work/openssl.build.log" >&2; return 1; }
}
build_curl() {
  cmake_cross "$(fetch curl)" "$work/b-curl" -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
    -DCURL_USE_OPENSSL=ON -DCURL_USE_SCHANNEL=OFF -DCURL_ZLIB=ON -DCURL_DISABLE_LDAP=ON \
    -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DUSE_LIBIDN2=OFF -DCURL_USE_LIBPSL=OFF \
    -DUSE_NGHTTP2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DENABLE_UNICODE=ON \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DOPENSSL_ROOT_DIR="$staging" -DOPENSSL_USE_STATIC_LIBS=ON \
    -DZLIB_LIBRARY=/usr/$triplet/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$triplet/include
}
build_icu() {
  local src; src="$(fetch icu)/source"
  # The cross build needs a host build of the same sources for its tools and data.
  mkdir -p "$work/icu-host" "$work/icu-cross"
  (cd "$work/icu-host" && "$src/configure" --disable-tests --disable-samples --disable-extras >/dev/null &&
    make -j"$jobs" >"$work/icu-host.log" 2>&1) || { tail -40 "$work/icu-host.log" >&2; return 1; }
  (cd "$work/icu-cross" && CC="$cc" CXX="$cxx" "$src/configure" --host="$triplet" \
    --with-cross-build="$work/icu-host" --enable-static --disable-shared --disable-tools \
    --disable-tests --disable-samples --disable-extras --prefix="$staging" CPPFLAGS=-DU_STATIC_IMPLEMENTATION >/dev/null &&
    make -j"$jobs" >"$work/icu-cross.log" 2>&1 && make install >/dev/null 2>&1) ||
    { tail -40 "$work/icu-cross.log" >&2; return 1; }
  # With the tools off the cross build's data library is a stub: the source's data archive is packed
  # as an object for the mingw target by the host build's tool instead.
  local dat="$src/data/in/icudt72l.dat"
  (cd "$work/icu-host" && LD_LIBRARY_PATH="$work/icu-host/lib" ./bin/genccode -a gcc-mingw64 \
    -e icudt72 -d "$work" "$dat" >/dev/null)
  "$cc" -c "$work/icudt72l_dat.S" -o "$work/icudt72l_dat.o"
  rm -f "$staging/lib/libsicudt.a"
  "$triplet-gcc-ar-posix" rcs "$staging/lib/libsicudt.a" "$work/icudt72l_dat.o"
}
build_pugixml() {
  cmake_cross "$(fetch pugixml)" "$work/b-pugixml" -DPUGIXML_BUILD_TESTS=OFF
}
build_expat() {
  local src; src="$(fetch expat)/expat"
  # Debian's security patches test "XML_DTD == 1", which its autotools build defines and the
  # CMake template leaves empty.
  sed -i 's/^#cmakedefine XML_DTD$/#cmakedefine XML_DTD 1/' "$src/expat_config.h.cmake"
  cmake_cross "$src" "$work/b-expat" -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF \
    -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_SHARED_LIBS=OFF
}
build_googletest() {
  cmake_cross "$(fetch googletest)" "$work/b-gtest" -Dgtest_disable_pthreads=OFF -DINSTALL_GTEST=ON
}

started=$SECONDS
for p in "${order[@]}"; do
  if [ -f "$prefix/.installed-$p" ]; then
    continue
  fi
  t=$SECONDS
  log "building $p ${version[$p]}"
  "build_$p"
  touch "$prefix/.installed-$p"
  log "$p done in $((SECONDS - t)) s"
done
# Boost is header-only here: the host's headers serve the cross build too.
ln -sfn /usr/include/boost "$staging/include/boost"

printf '%s\n' "$key_input" >"$prefix/.versions"
touch "$prefix/.complete"
log "built in $((SECONDS - started)) s: $prefix"
echo "$prefix"
