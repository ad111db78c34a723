# Most of a build's time goes into parsing the same Qt headers in every file.
# They are precompiled once per build folder, and the core and every target
# that links it (the programs, the tests, their helpers) reuse that header
# instead of parsing them again. GCC takes a precompiled header only where
# no macro it was built with is missing, so it is built by a target of its
# own that has nothing but the core's Qt modules and the global flags.
#
# Clang (the fuzz build) refuses a precompiled header built with any other
# -D definitions, so there the core alone has one, of its own.
# -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON builds without, to check that every
# file still names what it includes.

set(BRIMLOCK_PCH_HEADERS
    <cstdint> <cstring> <vector> <algorithm>
    <QString> <QStringList> <QByteArray> <QList> <QObject> <QThread> <QTimer>
    <QElapsedTimer> <QFile> <QDir> <QFileInfo> <QDateTime> <QLocale>
    <QJsonObject> <QJsonDocument> <QJsonArray>
    <QCoreApplication> <QApplication> <QWidget> <QLabel> <QMessageBox> <QAccessible>)


# Every target in DIR and below that links brimlock_core (or the window tests'
# helper library, which links it) directly.
function(brimlock_core_users dir out)
    set(users "")
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t IN LISTS targets)
        get_target_property(type ${t} TYPE)
        if(NOT type MATCHES "EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY")
            continue()
        endif()
        get_target_property(libs ${t} LINK_LIBRARIES)
        if(t STREQUAL brimlock_core OR "brimlock_core" IN_LIST libs OR "gui_test_support" IN_LIST libs)
            list(APPEND users ${t})
        endif()
    endforeach()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(sub IN LISTS subdirs)
        brimlock_core_users(${sub} sub_users)
        list(APPEND users ${sub_users})
    endforeach()
    set(${out} ${users} PARENT_SCOPE)
endfunction()

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_library(brimlock_pch OBJECT ${CMAKE_CURRENT_LIST_DIR}/brimlock_pch.cpp)
    set_target_properties(brimlock_pch PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
    get_target_property(core_qt brimlock_core LINK_LIBRARIES)
    list(FILTER core_qt INCLUDE REGEX "^Qt6::")
    target_link_libraries(brimlock_pch PRIVATE ${core_qt})
    target_precompile_headers(brimlock_pch PRIVATE ${BRIMLOCK_PCH_HEADERS})
    brimlock_core_users(${CMAKE_SOURCE_DIR} core_users)
    foreach(t IN LISTS core_users)
        target_precompile_headers(${t} REUSE_FROM brimlock_pch)
        # A test's moc output is included by its own source; the file that
        # AUTOMOC compiles for it is then empty, and loading the header
        # would cost it twenty times its compile.
        if(NOT t STREQUAL brimlock_core)
            get_target_property(bin ${t} BINARY_DIR)
            set_source_files_properties(${bin}/${t}_autogen/mocs_compilation.cpp TARGET_DIRECTORY ${t}
                                        PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
        endif()
    endforeach()
else()
    target_precompile_headers(brimlock_core PRIVATE ${BRIMLOCK_PCH_HEADERS})
endif()
