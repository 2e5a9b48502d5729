# Writes buildInfo.txt for the resource archive; run at build time with
#   cmake -DSOURCE_DIR=... -DOUTPUT=... -DBUILD_STAMP=... -P WriteBuildInfo.cmake
# The file is replaced only when its text changes, so an unchanged checkout does not
# repack the archive.
find_package(Git QUIET)
set(describe "unknown")
if(GIT_FOUND)
  execute_process(
    COMMAND ${GIT_EXECUTABLE} describe --always --dirty
    WORKING_DIRECTORY ${SOURCE_DIR}
    OUTPUT_VARIABLE output
    RESULT_VARIABLE result
    OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET)
  if(result EQUAL 0 AND NOT output STREQUAL "")
    set(describe "${output}")
  endif()
endif()
string(TIMESTAMP today "%Y-%m-%d" UTC)
file(WRITE ${OUTPUT}.new "BUILD: ${BUILD_STAMP} ${today}\nGIT_DESCRIBE: ${describe}\n")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
