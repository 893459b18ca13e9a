# Runs one libFuzzer target for a bounded time: first every committed seed, then new inputs.
#   cmake -DFUZZER=<exe> -DSEEDS=<seed folder> -DWORK=<folder> -DSECONDS=<n> [-DDICT=<file>] [-DMAX_LEN=<bytes>]
#         -P RunFuzzer.cmake
# New inputs go to WORK/corpus (kept between runs of the same build folder, never into the seeds);
# a crashing input is written to WORK/artifacts and named in the output.
file(MAKE_DIRECTORY ${WORK}/corpus ${WORK}/artifacts)

set(args -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=3072 -print_final_stats=1
         -artifact_prefix=${WORK}/artifacts/)
if(DICT)
  list(APPEND args -dict=${DICT})
endif()
if(MAX_LEN)
  list(APPEND args -max_len=${MAX_LEN})
endif()

execute_process(COMMAND ${FUZZER} ${args} ${WORK}/corpus ${SEEDS} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${FUZZER} found a problem (exit status ${rc}); the input is in ${WORK}/artifacts")
endif()
