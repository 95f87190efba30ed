include(GoogleTest)

# vivi_library(NAME SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# One static library per folder; its headers are included as "<folder>/<Header>.h" from the root.
function(vivi_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  vivi_record_links(${ARG_PUBLIC_LIBS} ${ARG_PRIVATE_LIBS})
endfunction()

# vivi_test(NAME SOURCES ... LIBS ... [LABELS ...] [ENVIRONMENT ...])
# A GoogleTest program registered with CTest case by case, on a fresh profile of its own
# (tests/support/ProfileEnvironment.cpp), which waits at its end for the work left on the worker
# threads.
function(vivi_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/ProfileEnvironment.cpp)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main
    vivi_dispatch Threads::Threads opencv_imgcodecs)
  vivi_record_links(${ARG_LIBS})
  target_compile_definitions(${name} PRIVATE VIVI_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VIVI_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(labels ${ARG_LABELS})
  if(NOT labels)
    set(labels unit)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${labels}" ENVIRONMENT "${ARG_ENVIRONMENT}")
endfunction()

# vivi_tsan_test(NAME SOURCES ... LIBS_SOURCES ...): the same sources built again with
# ThreadSanitizer, labelled "tsan". The library sources are compiled into the program so that
# every instrumented frame is ours.
function(vivi_tsan_test name)
  if(NOT VIVI_TSAN)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/ProfileEnvironment.cpp)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_compile_options(${name} PRIVATE -fsanitize=thread -O1 -g)
  # The instrumented copies come first on the link line and take the place of the libraries'
  # objects built from the same files. A library's object is still pulled in when it is the first
  # to emit an inline function something else needs (a destructor, std::string::swap): its
  # functions then stand beside the copies', and the first definition, the instrumented one, is
  # the one used rather than the link failing.
  target_link_options(${name} PRIVATE -fsanitize=thread -Wl,--allow-multiple-definition)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main
    vivi_dispatch Threads::Threads opencv_imgcodecs)
  # The prefix keeps the variant's cases apart from the plain program's cases of the same name.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_PREFIX "tsan."
    PROPERTIES LABELS "tsan" ENVIRONMENT
    "TSAN_OPTIONS=halt_on_error=1 suppressions=${PROJECT_SOURCE_DIR}/tests/support/tsan.supp")
endfunction()

# Every name a target links must be a target: a misspelt name would otherwise reach the linker
# as "-lname" or vanish. Imported targets are seen only where they were found, so they are
# checked at once; our own targets may come from a later folder, so they are checked once the
# whole tree is configured.
function(vivi_record_links)
  foreach(name ${ARGN})
    if(name MATCHES "^vivi_")
      set_property(GLOBAL APPEND PROPERTY VIVI_LINKED_NAMES ${name})
    elseif(NOT TARGET ${name})
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}: linked name ${name} is no target")
    endif()
  endforeach()
endfunction()

function(vivi_check_links)
  get_property(names GLOBAL PROPERTY VIVI_LINKED_NAMES)
  list(REMOVE_DUPLICATES names)
  set(unknown)
  foreach(name ${names})
    if(NOT TARGET ${name})
      list(APPEND unknown ${name})
    endif()
  endforeach()
  if(unknown)
    message(FATAL_ERROR "Linked names that are no target: ${unknown}")
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vivi_check_links)

# vivi_subsystem(NAME [PUBLIC_LIBS ...] [PRIVATE_LIBS ...]): a library of every .cpp in the
# folder (subfolders included).
function(vivi_subsystem name)
  cmake_parse_arguments(ARG "" "" "PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vivi_subsystem(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  vivi_library(${name} SOURCES ${sources} PUBLIC_LIBS ${ARG_PUBLIC_LIBS}
    PRIVATE_LIBS ${ARG_PRIVATE_LIBS})
endfunction()

# vivi_subsystem_tests(NAME LIBS ... [LABELS ...] [ENVIRONMENT ...]): one test program of every
# .cpp in the folder.
function(vivi_subsystem_tests name)
  cmake_parse_arguments(ARG "" "" "LIBS;LABELS;ENVIRONMENT" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vivi_subsystem_tests(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  vivi_test(${name} SOURCES ${sources} LIBS ${ARG_LIBS} LABELS ${ARG_LABELS}
    ENVIRONMENT ${ARG_ENVIRONMENT})
endfunction()

# vivi_screen_folder(FOLDER [MODELS_LIBS ...] [SCREENS_LIBS ...]): the two targets of a screen
# folder. vivi_<folder>_models holds <folder>/models/*.cpp (view models and coordinators: plain
# C++, no Qt) on the services; vivi_<folder> holds the other .cpp files of the folder (the Qt
# screens) on the kit, platform/ui and its own models. A target without sources yet is an
# interface library, so that what links it need not change when its first file arrives.
function(vivi_screen_folder folder)
  cmake_parse_arguments(ARG "" "" "MODELS_LIBS;SCREENS_LIBS" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vivi_screen_folder(${folder}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  file(GLOB_RECURSE models CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/models/*.cpp)
  file(GLOB_RECURSE screens CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(models)
    list(REMOVE_ITEM screens ${models})
  endif()
  vivi_room(vivi_${folder}_models "${models}" vivi_services ${ARG_MODELS_LIBS})
  find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets)
  vivi_room(vivi_${folder} "${screens}" vivi_${folder}_models vivi_ui vivi_uikit Qt6::Widgets
    ${ARG_SCREENS_LIBS})
  if(screens)
    set_target_properties(vivi_${folder} PROPERTIES AUTOMOC ON)
  endif()
endfunction()

# vivi_room(NAME SOURCES LIBS...): a static library of SOURCES, or an interface library while
# there are none; LIBS are public either way.
function(vivi_room name sources)
  if(sources)
    vivi_library(${name} SOURCES ${sources} PUBLIC_LIBS ${ARGN})
    return()
  endif()
  add_library(${name} INTERFACE)
  target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${name} INTERFACE ${ARGN})
  vivi_record_links(${ARGN})
endfunction()

# The bundled presets' table (resources/BundledPresets.tsv): VIVI_BUNDLED_PRESETS lists the names
# in order, and generated/content/BundledPresets.inc holds the rows for content/BundledPresets.h.
function(vivi_read_bundled_presets)
  set(table ${PROJECT_SOURCE_DIR}/resources/BundledPresets.tsv)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table})
  file(STRINGS ${table} lines ENCODING UTF-8)
  set(names)
  set(rows "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^#" OR line STREQUAL "")
      continue()
    endif()
    if(NOT line MATCHES "^([a-z0-9_]+)\t([^\t\"\\\\]+)$")
      message(FATAL_ERROR "${table}: not a row of name, tab, title: ${line}")
    endif()
    list(APPEND names ${CMAKE_MATCH_1})
    string(APPEND rows "    {\"${CMAKE_MATCH_1}\", \"${CMAKE_MATCH_2}\"},\n")
  endforeach()
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/generated/content/BundledPresets.inc
    CONTENT "// Made by the build from resources/BundledPresets.tsv.\n${rows}" @ONLY)
  set(VIVI_BUNDLED_PRESETS ${names} PARENT_SCOPE)
endfunction()

# vivi_load_libraries_first(TARGET)
# Every shared library a program needs, with the libraries those bring (some 160 for the engine,
# most of them FFmpeg's codecs and protocols), is loaded before main, and the loader looks each
# of their symbol references up library by library in the order they were loaded: that search
# was half of the render's start-up. The libraries most looked up in are loaded first here, by
# how often (counted with LD_DEBUG=bindings on Debian 12), each only where it is installed.
# Where two of them define the same symbol (libm and libc, BLAS and LAPACK, OpenCV's modules and
# the C++ library's templates) the one loaded first before still comes first: every symbol is
# bound where it was before, only found sooner (the bindings compared, all the same).
function(vivi_load_libraries_first target)
  set(first
    libm.so.6 libc.so.6 libcrypto.so.3 libprotobuf.so.32 libopencv_video.so.406 libopencv_dnn.so.406
    libstdc++.so.6 libdlib.so.19.1 libopencv_imgproc.so.406 libopencv_core.so.406 libglib-2.0.so.0
    libsqlite3.so.0 libblas.so.3 liblapack.so.3 libgme.so.0 libopenmpt.so.0 libsrt-gnutls.so.1.5
    libgnutls.so.30 libgio-2.0.so.0 libnettle.so.8 libicuuc.so.72 libonnx_proto.so.1
    libmbedcrypto.so.7 libavutil.so.57 libcodec2.so.1.0 libunistring.so.2 libpango-1.0.so.0
    libgobject-2.0.so.0 libcairo.so.2 libldap-2.5.so.0 libharfbuzz.so.0 liblcms2.so.2
    libhogweed.so.6 libzvbi.so.0 libpng16.so.16 libX11.so.6 libmount.so.1 libssl.so.3
    libopencv_calib3d.so.406 libopencv_features2d.so.406 libssh-gcrypt.so.4 libxml2.so.2
    libfreetype.so.6 libsodium.so.23 liblber-2.5.so.0 libgmp.so.10 libgssapi_krb5.so.2 libjpeg.so.62
    libvorbis.so.0 libpixman-1.so.0 libz.so.1)
  set(found)
  foreach(name ${first})
    find_library(library NAMES ${name} NO_CACHE)
    if(library)
      list(APPEND found ${library})
    endif()
    unset(library)
  endforeach()
  if(found)
    # Link options come before the objects and libraries: these are the first the program needs.
    target_link_options(${target} PRIVATE "LINKER:--push-state,--no-as-needed" ${found}
      "LINKER:--pop-state")
  endif()
endfunction()
