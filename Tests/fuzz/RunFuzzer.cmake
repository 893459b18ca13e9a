# Runs one libFuzzer target, first over every committed seed, then on new inputs.
#   cmake -DFUZZER=<exe> -DSEEDS=<seed folder> -DWORK=<folder> [-DDICT=<file>] [-DMAX_LEN=<bytes>]
#         (-DRUNS=<n> -DSEED=<n> | -DSECONDS=<n>) -P RunFuzzer.cmake
#
# RUNS and SEED: a fixed number of new inputs from a fixed random seed, starting from the committed
#   seeds only (the new-input folder is emptied first): the same commit always tries the same inputs,
#   so this run gives the same result every time (make test). Two things made runs with the same
#   seed try different inputs after a few thousand, and are turned off here: address-space
#   randomisation (addresses reach the coverage) and libFuzzer's re-reading of its corpus folder
#   every second (-reload, which depends on the clock). Without them, repeated runs of each target
#   end with the same coverage and corpus.
# SECONDS: a random run for that long that keeps its new inputs in WORK/corpus between runs of
#   the same build folder (make fuzz).
# A crashing input is written to WORK/artifacts and named in the output.
set(corpus ${WORK}/corpus)
if(DEFINED RUNS)
  set(corpus ${WORK}/fixed-run-corpus)
  file(REMOVE_RECURSE ${corpus})
endif()
file(MAKE_DIRECTORY ${corpus} ${WORK}/artifacts)

# The per-input timeout only catches a hang: a loaded machine must never make an input "slow".
set(args -timeout=120 -rss_limit_mb=3072 -print_final_stats=1 -artifact_prefix=${WORK}/artifacts/)
if(DEFINED RUNS)
  list(APPEND args -runs=${RUNS} -seed=${SEED} -reload=0)
else()
  list(APPEND args -max_total_time=${SECONDS})
endif()
if(DICT)
  list(APPEND args -dict=${DICT})
endif()
if(MAX_LEN)
  list(APPEND args -max_len=${MAX_LEN})
endif()

set(launcher)
if(DEFINED RUNS)
  find_program(SETARCH setarch)
  if(NOT SETARCH)
    message(FATAL_ERROR "the fixed fuzz runs need setarch (Debian package util-linux)")
  endif()
  set(launcher ${SETARCH} -R)
endif()

execute_process(COMMAND ${launcher} ${FUZZER} ${args} ${corpus} ${SEEDS} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${FUZZER} found a problem (exit status ${rc}); the input is in ${WORK}/artifacts")
endif()
