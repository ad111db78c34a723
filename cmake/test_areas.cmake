# Areas of the program, as ctest labels: `ctest -L terminal` (or
# `tools/test.sh --area terminal`) runs the tests of one area while working
# on it. Areas: engine, history, terminal, window, desktop.
#
#   brimlock_test_area(AREA...)                 every test of this folder
#   brimlock_test_area(AREA... TESTS NAME...)   the tests named (those this
#                                               configuration has), in addition
function(brimlock_test_area)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "" "TESTS")
    set(tests ${arg_TESTS})
    if(NOT tests)
        get_property(tests DIRECTORY PROPERTY TESTS)
    endif()
    foreach(t IN LISTS tests)
        if(TEST ${t})
            set_property(TEST ${t} APPEND PROPERTY LABELS ${arg_UNPARSED_ARGUMENTS})
        endif()
    endforeach()
endfunction()
