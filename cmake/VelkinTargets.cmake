# Shared compile settings for every Velkin target.

find_program(VELKIN_CCACHE ccache)
if(VELKIN_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
    # The base directory and an unhashed working directory let clones in different folders share
    # one cache (a fresh clone's files are all new, hence the time sloppiness).
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env
        "CCACHE_SLOPPINESS=time_macros,include_file_mtime,include_file_ctime"
        "CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}" "CCACHE_NOHASHDIR=true"
        ${VELKIN_CCACHE})
endif()

add_library(velkin_options INTERFACE)
target_compile_definitions(velkin_options INTERFACE
    QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_URL_CAST_FROM_STRING
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT QT_NO_KEYWORDS QT_NO_FOREACH
    QT_DISABLE_DEPRECATED_BEFORE=0x060400)
target_compile_options(velkin_options INTERFACE -Wall -Wextra -Wpedantic
    $<$<CXX_COMPILER_ID:GNU>:-fdiagnostics-color=always>
    $<$<CXX_COMPILER_ID:Clang>:-fcolor-diagnostics -Wno-gnu-zero-variadic-macro-arguments>)
if(VELKIN_WERROR)
    target_compile_options(velkin_options INTERFACE -Werror)
endif()
if(VELKIN_SANITIZE)
    target_compile_options(velkin_options INTERFACE -fsanitize=address,undefined
        -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(velkin_options INTERFACE -fsanitize=address,undefined)
endif()
if(VELKIN_FUZZ)
    # Undefined behaviour must stop the fuzzer like a crash, not scroll past in its log.
    target_compile_options(velkin_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined
        -fno-sanitize-recover=undefined)
    target_link_options(velkin_options INTERFACE -fsanitize=address,undefined)
endif()

# Batches: each target's sources compiled a few to a compiler run, which parses the Qt, QCoro and
# test headers once per batch instead of once per file (the CI preset turns this on). CMake's own
# unity build includes the sources by absolute path, which would give every clone its own
# compiler-cache entries; these batches name them relative to the project. Precompiled headers are
# not used: loading one cost each small file more than parsing the headers it needs.
option(VELKIN_BATCH "Compile each target's sources in batches" OFF)
set(VELKIN_BATCH_SIZE 8 CACHE STRING "Sources per batch with VELKIN_BATCH")

# Called at the end of the target's directory, when every source property is known: a source
# with compile settings of its own is compiled alone.
function(velkin_batch_sources name)
    set(batch)
    set(count 0)
    set(index 0)
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name}_batches)
    foreach(source ${ARGN})
        get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
        if(NOT path MATCHES "\\.cpp$")
            continue()
        endif()
        get_source_file_property(definitions ${path} COMPILE_DEFINITIONS)
        get_source_file_property(options ${path} COMPILE_OPTIONS)
        if(definitions OR options)
            continue()
        endif()
        file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${path})
        string(APPEND batch "#include \"${relative}\"\n")
        set_source_files_properties(${path} PROPERTIES HEADER_FILE_ONLY ON)
        math(EXPR count "${count} + 1")
        if(count EQUAL VELKIN_BATCH_SIZE)
            file(CONFIGURE OUTPUT ${dir}/batch_${index}.cpp CONTENT "${batch}")
            target_sources(${name} PRIVATE ${dir}/batch_${index}.cpp)
            math(EXPR index "${index} + 1")
            set(batch)
            set(count 0)
        endif()
    endforeach()
    if(count GREATER 0)
        file(CONFIGURE OUTPUT ${dir}/batch_${index}.cpp CONTENT "${batch}")
        target_sources(${name} PRIVATE ${dir}/batch_${index}.cpp)
    endif()
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    # GCC takes an included source for a header and warns when a coroutine frame holds a type from
    # the source's anonymous namespace; in a batch that type cannot be seen from another file.
    target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endfunction()

function(velkin_batch_later name)
    if(VELKIN_BATCH)
        set(args)
        foreach(arg ${name} ${ARGN})
            string(APPEND args " [==[${arg}]==]")
        endforeach()
        cmake_language(EVAL CODE "cmake_language(DEFER CALL velkin_batch_sources ${args})")
    endif()
endfunction()

# velkin_library(NAME [WIDGETS] SOURCES ... ) — one static library per area. WIDGETS is kept for
# the callers' sake; it chose the precompiled header.
function(velkin_library name)
    cmake_parse_arguments(ARG "WIDGETS" "" "SOURCES" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE velkin_options)
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    velkin_batch_later(${name} ${ARG_SOURCES})
endfunction()

# velkin_executable(NAME SOURCES ...)
function(velkin_executable name)
    cmake_parse_arguments(ARG "WIDGETS" "" "SOURCES" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE velkin_options)
    velkin_batch_later(${name} ${ARG_SOURCES})
endfunction()
