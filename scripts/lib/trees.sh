# Sourced by the build scripts: the two sanitizer build folders and how they are configured.
# build/asan: clang with AddressSanitizer and UndefinedBehaviorSanitizer; every test, the
#   benchmarks (compiled, not run) and the libFuzzer targets, so the code is compiled once for
#   all three.
# build/tsan: GCC with ThreadSanitizer; only what the threaded tests link.
# Both compile each target's files in batches (unity builds): a batch parses the headers its
# files share once.
asan_tree=build/asan
tsan_tree=build/tsan
# libstdc++ 12 defines std::expected only for compilers that announce full C++20 concepts, which
# clang does from version 19 on.
asan_cc="${CC:-clang-19}"
asan_cxx="${CXX:-clang++-19}"

configure_asan_tree() {
  if ! command -v "$asan_cxx" >/dev/null; then
    echo "$asan_cxx not found (Debian packages clang-19 and libclang-rt-19-dev)" >&2
    return 1
  fi
  cmake -S . -B "$asan_tree" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_UNITY_BUILD=ON \
    -DCMAKE_C_COMPILER="$asan_cc" -DCMAKE_CXX_COMPILER="$asan_cxx" \
    -DDROVIK_SANITIZE=address,undefined -DDROVIK_FUZZ=ON >/dev/null
}

configure_tsan_tree() {
  cmake -S . -B "$tsan_tree" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_UNITY_BUILD=ON \
    -DDROVIK_SANITIZE=thread >/dev/null
}
