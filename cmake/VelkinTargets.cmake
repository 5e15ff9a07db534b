# Shared compile settings for every Velkin target.

find_program(VELKIN_CCACHE ccache)
if(VELKIN_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
    # Precompiled headers need these sloppiness flags to be cacheable; the base directory and an
    # unhashed working directory let clones in different folders share one cache.
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env
        "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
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

set(VELKIN_PCH_CORE
    <QtCore/QString> <QtCore/QStringList> <QtCore/QList> <QtCore/QHash> <QtCore/QMap>
    <QtCore/QObject> <QtCore/QPointer> <QtCore/QVariant> <QtCore/QDateTime>
    <QtCore/QJsonObject> <QtCore/QJsonArray> <QtCore/QJsonValue> <QtCore/QJsonDocument>
    <QtCore/QByteArray> <QtCore/QTimer> <QCoro/QCoroTask>
    <functional> <memory> <optional> <variant> <vector> <tuple> <exception>)
set(VELKIN_PCH_WIDGETS ${VELKIN_PCH_CORE}
    <QtWidgets/QWidget> <QtWidgets/QLabel> <QtWidgets/QPushButton> <QtWidgets/QBoxLayout>
    <QtGui/QPainter>)

# velkin_library(NAME [WIDGETS] SOURCES ... ) — one static library per area.
function(velkin_library name)
    cmake_parse_arguments(ARG "WIDGETS" "" "SOURCES" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE velkin_options)
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    if(ARG_WIDGETS)
        target_precompile_headers(${name} PRIVATE ${VELKIN_PCH_WIDGETS})
    else()
        target_precompile_headers(${name} PRIVATE ${VELKIN_PCH_CORE})
    endif()
endfunction()

# velkin_executable(NAME SOURCES ...)
function(velkin_executable name)
    cmake_parse_arguments(ARG "WIDGETS" "" "SOURCES" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE velkin_options)
    if(ARG_WIDGETS)
        target_precompile_headers(${name} PRIVATE ${VELKIN_PCH_WIDGETS})
    else()
        target_precompile_headers(${name} PRIVATE ${VELKIN_PCH_CORE})
    endif()
endfunction()
