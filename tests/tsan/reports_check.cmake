# Runs a command under ThreadSanitizer with REPORTS as the folder that its
# processes write their reports to (TSAN_OPTIONS' log_path), then the
# report check (tools/tsan_reports.py on DRIVER_PYTHON) over them:
#   cmake -DDRIVER_PYTHON=... -DSOURCE=... -DREPORTS=... -DEXPECT=none|caught
#         [-DOURS=BINARY] -P reports_check.cmake COMMAND...
# EXPECT=none: the command must succeed and leave no report; any report
# fails, one with a frame of SOURCE or OURS as the module's, the others,
# wholly inside the interpreter, shown as such. EXPECT=caught: the command
# races on purpose, and the check must find its report in SOURCE's code.
# The command's arguments reach it whole, but for empty ones, which CMake
# drops from its own command line.
cmake_minimum_required(VERSION 3.25)
foreach(index RANGE ${CMAKE_ARGC})
    if(CMAKE_ARGV${index} STREQUAL "-P")
        math(EXPR first "${index} + 2")
        break()
    endif()
endforeach()
math(EXPR last "${CMAKE_ARGC} - 1")
set(command)
foreach(index RANGE ${first} ${last})
    # A semicolon would divide the argument where the list is expanded.
    string(REPLACE ";" "\\;" argument "${CMAKE_ARGV${index}}")
    list(APPEND command "${argument}")
endforeach()

file(REMOVE_RECURSE ${REPORTS})
file(MAKE_DIRECTORY ${REPORTS})
execute_process(COMMAND ${command} RESULT_VARIABLE tested)
set(check ${DRIVER_PYTHON} ${SOURCE}/tools/tsan_reports.py ${REPORTS} ${SOURCE} ${OURS})
if(EXPECT STREQUAL "caught")
    execute_process(COMMAND ${check} RESULT_VARIABLE checked OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT checked EQUAL 1)
        message(FATAL_ERROR "${output}the report check missed the deliberate race of tests/tsan/data_race.cpp")
    endif()
    message("the deliberate race of tests/tsan/data_race.cpp was caught")
else()
    execute_process(COMMAND ${check} RESULT_VARIABLE checked)
    if(NOT tested EQUAL 0 OR NOT checked EQUAL 0)
        message(FATAL_ERROR "the tests failed (${tested}) or ThreadSanitizer reported (${checked})")
    endif()
endif()
