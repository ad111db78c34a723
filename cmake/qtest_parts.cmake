# A long Qt Test program as several CTest tests, each a process of its own
# running some of the program's functions, so that they run side by side
# (their time goes to waiting on the lens's pauses, not to a core).
#
#   brimlock_qtest_parts(OUT NAME TARGET "f1 f2" "f3" ...)
#
# Each quoted group becomes NAME.<its first function>; NAME.rest runs every
# function that no group names, so that a function added later runs too.
# The tests' names go into OUT, for their properties.
function(brimlock_qtest_parts out name target)
    set(tests "")
    set(named "")
    foreach(group IN LISTS ARGN)
        separate_arguments(functions UNIX_COMMAND "${group}")
        list(GET functions 0 first)
        add_test(NAME ${name}.${first} COMMAND ${target} ${functions})
        list(APPEND tests ${name}.${first})
        list(APPEND named ${functions})
    endforeach()
    add_test(NAME ${name}.rest
             COMMAND bash ${CMAKE_SOURCE_DIR}/cmake/qtest_rest.sh $<TARGET_FILE:${target}> ${named})
    list(APPEND tests ${name}.rest)
    set(${out} ${tests} PARENT_SCOPE)
endfunction()
