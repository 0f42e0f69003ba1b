# Runs one libFuzzer target as a test, reproducibly: a fixed seed, its
# committed corpus copied into the build tree (the run adds to the copy, never
# to the source tree), its dictionary when there is one, crash inputs kept in
# the build tree.
#   cmake -DFUZZER=... -DNAME=... -DSOURCE_DIR=... -DWORK_DIR=... -DSECONDS=... -P run_fuzzer.cmake
set(corpus ${SOURCE_DIR}/corpus/${NAME})
set(dict ${SOURCE_DIR}/${NAME}.dict)
set(work ${WORK_DIR}/corpus/${NAME})
set(artifacts ${WORK_DIR}/artifacts/${NAME}/)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work} ${artifacts})
if(IS_DIRECTORY ${corpus})
  file(GLOB seeds ${corpus}/*)
  if(seeds)
    file(COPY ${seeds} DESTINATION ${work})
  endif()
endif()
set(args -seed=1 -max_total_time=${SECONDS} -rss_limit_mb=2048 -artifact_prefix=${artifacts})
if(EXISTS ${dict})
  list(APPEND args -dict=${dict})
endif()
execute_process(COMMAND ${FUZZER} ${args} ${work} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NAME}: the fuzzer ended with ${result}; inputs that failed are in ${artifacts}")
endif()
