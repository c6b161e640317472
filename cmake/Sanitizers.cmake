# Instrumented builds. Each option applies to every target of the build (the agent, its tools,
# tests and benchmarks); Qt itself stays uninstrumented.
#
#   TARN_SANITIZE  AddressSanitizer + UndefinedBehaviorSanitizer (any error ends the program)
#   TARN_TSAN      ThreadSanitizer
#   TARN_FUZZ      libFuzzer targets under fuzz/ (clang only); implies ASan + UBSan

if(TARN_SANITIZE AND TARN_TSAN)
    message(FATAL_ERROR "TARN_SANITIZE and TARN_TSAN cannot be combined")
endif()

# -O1 whatever the build type: quick enough to compile and run, and keeps stacks readable.
# float-cast-overflow is part of clang's "undefined" group but not of GCC's: named for both, since
# JSON numbers from servers are turned into integers.
set(TARN_ASAN_UBSAN_FLAGS -fsanitize=address,undefined,float-cast-overflow
    -fno-sanitize-recover=undefined,float-cast-overflow -fno-omit-frame-pointer -O1)

if(TARN_SANITIZE OR TARN_FUZZ)
    add_compile_options(${TARN_ASAN_UBSAN_FLAGS})
    # Line tables are all a sanitizer report needs, and much cheaper to build than full -g.
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        add_compile_options(-gline-tables-only)
    else()
        add_compile_options(-g1)
    endif()
    add_link_options(-fsanitize=address,undefined,float-cast-overflow)
endif()

if(TARN_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "TARN_FUZZ needs clang (configure with -DCMAKE_CXX_COMPILER=clang++)")
    endif()
    # Coverage feedback in every library; the fuzzer's main() only in the fuzz targets.
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(TARN_TSAN)
    add_compile_options(-fsanitize=thread -g -O1)
    add_link_options(-fsanitize=thread)
endif()

# Environment for running the programs of an instrumented build: where the suppressions are and
# how errors end the run. Used by the test registration and by the scripts.
set(TARN_SANITIZER_ENV
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=0:check_initialization_order=1"
    "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=${PROJECT_SOURCE_DIR}/tests/ubsan.supp")
