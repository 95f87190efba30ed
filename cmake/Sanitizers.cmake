# The sanitizer build: every target of the project compiled with AddressSanitizer and
# UndefinedBehaviorSanitizer, its tests labelled "asan", and (with clang) the fuzz targets of
# tests/fuzz on the same instrumented libraries.
option(VIVI_SANITIZE "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(VIVI_FUZZ "Build the libFuzzer targets of tests/fuzz (needs VIVI_SANITIZE and clang)" OFF)

if(VIVI_FUZZ AND NOT VIVI_SANITIZE)
  message(FATAL_ERROR "VIVI_FUZZ needs VIVI_SANITIZE=ON")
endif()
if(VIVI_FUZZ AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "VIVI_FUZZ needs clang (CMAKE_CXX_COMPILER=clang++)")
endif()

if(VIVI_SANITIZE)
  # ThreadSanitizer cannot share a program with AddressSanitizer.
  set(VIVI_TSAN OFF CACHE BOOL "" FORCE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
    -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
  if(VIVI_FUZZ)
    # Coverage feedback from all of our code, not only the fuzz target's own file.
    add_compile_options(-fsanitize=fuzzer-no-link)
  endif()
  # Every program gets the project's sanitizer defaults and suppressions (they name only the
  # libraries built without sanitizers); the runtimes look the functions up weakly, so each is
  # pulled in by name.
  add_library(vivi_sanitizer_defaults STATIC ${CMAKE_CURRENT_LIST_DIR}/../tests/sanitizer/SanitizerDefaults.cpp)
  target_compile_definitions(vivi_sanitizer_defaults PRIVATE
    VIVI_UBSAN_SUPPRESSIONS="${PROJECT_SOURCE_DIR}/tests/sanitizer/ubsan.supp")
  link_libraries(vivi_sanitizer_defaults)
  add_link_options(-Wl,--undefined=__asan_default_options -Wl,--undefined=__ubsan_default_options
    -Wl,--undefined=__lsan_default_suppressions)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY LABELS asan)
endif()
