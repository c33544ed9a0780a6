# Runs one test program under the emulator (Wine) with QTest's report in a file, then shows the report:
# a Windows console program's standard output through a pipe from Wine loses QTest's lines.
#   cmake -DEMULATOR=... -DPROGRAM=... -DREPORT=... -P run-test.cmake
file(REMOVE ${REPORT})
cmake_path(GET REPORT FILENAME report_name)
# Through run-ended.sh, which ends a program that hangs in its exit once its report is complete.
execute_process(COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/run-ended.sh ${EMULATOR} ${PROGRAM} ${REPORT}
                        -o ${report_name},txt RESULT_VARIABLE status)
if(EXISTS ${REPORT})
    file(READ ${REPORT} report)
    message("${report}")
else()
    message("no report: the program ended before it wrote one")
endif()
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} exited with ${status}")
endif()
