# A decoder benchmark program run on a short trace, once as it is and once with each of its fast
# paths left out (MORVANE_BENCH_PLAIN): every run with one left out says by its counters that the
# plain path ran (jumps 0 where the walk stepped, pieces 0 where it went at once) and makes what
# the fast run makes: the same frames, errors, regions and rows, and the same digest of them all.
# A name that is no fast path stops the program with a message.
#   cmake -DPROGRAM=<folder>/bench_uart -DWORK=<folder for the outcomes> -P PlainPaths.cmake

cmake_minimum_required(VERSION 3.20)
get_filename_component(name ${PROGRAM} NAME)
# The benchmarks whose decoders walk a long trace in pieces on a machine of several processors.
set(splitting BM_CanDecode BM_FlexRayDecode BM_I2CDecode BM_SPIDecode BM_UartDecode)
cmake_host_system_information(RESULT processors QUERY NUMBER_OF_LOGICAL_CORES)

# Runs the program's decode-again benchmarks with the fast paths left out that mode names
# ("" for none); the outcome as JSON in the variable named out.
function(run_benchmarks mode out)
  set(file ${WORK}/${name}-plain-${mode}.json)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env MORVANE_BENCH_SAMPLES=5000000 MORVANE_BENCH_DIGEST=1 MORVANE_BENCH_PLAIN=${mode}
            ${PROGRAM} --benchmark_filter=Decode/iterations:3 --benchmark_out=${file} --benchmark_out_format=json
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${name} with MORVANE_BENCH_PLAIN=${mode} failed (${status}): ${errors}")
  endif()
  file(READ ${file} json)
  set(${out} "${json}" PARENT_SCOPE)
endfunction()

# Counter counter of benchmark number i in json, into the variable named out.
function(counter json i counter out)
  string(JSON value GET "${json}" benchmarks ${i} ${counter})
  set(${out} ${value} PARENT_SCOPE)
endfunction()

# The name of benchmark number i in json, without its run's settings, into the variable named out.
function(benchmark_name json i out)
  string(JSON run GET "${json}" benchmarks ${i} run_name)
  string(REGEX REPLACE "/.*" "" run "${run}")
  set(${out} ${run} PARENT_SCOPE)
endfunction()

function(expect what got wanted)
  if(NOT got EQUAL wanted)
    message(SEND_ERROR "${name}: ${what} is ${got}, not ${wanted}")
  endif()
endfunction()

run_benchmarks("" fast)
string(JSON count LENGTH "${fast}" benchmarks)
if(count EQUAL 0)
  message(FATAL_ERROR "${name} ran no benchmark")
endif()
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  benchmark_name("${fast}" ${i} bench)
  counter("${fast}" ${i} jumps jumps)
  expect("${bench} jumps" ${jumps} 1)
  counter("${fast}" ${i} pieces pieces)
  if(bench IN_LIST splitting AND processors GREATER 1 AND pieces LESS 2)
    message(SEND_ERROR "${name}: ${bench} was not walked in pieces (pieces ${pieces})")
  endif()
endforeach()

foreach(mode jumps pieces log scan-threads all)
  run_benchmarks(${mode} plain)
  foreach(i RANGE ${last})
    benchmark_name("${fast}" ${i} bench)
    benchmark_name("${plain}" ${i} plainBench)
    if(NOT plainBench STREQUAL bench)
      message(FATAL_ERROR "${name}: ${plainBench} ran where ${bench} did")
    endif()
    set(what "${bench} without ${mode}")
    foreach(c frames errors regions rows digest)
      counter("${fast}" ${i} ${c} wanted)
      counter("${plain}" ${i} ${c} got)
      expect("${what}: ${c}" ${got} ${wanted})
    endforeach()
    set(jumps 1)
    if(mode STREQUAL "jumps" OR mode STREQUAL "all")
      set(jumps 0)
    endif()
    counter("${plain}" ${i} jumps got)
    expect("${what}: jumps" ${got} ${jumps})
    counter("${fast}" ${i} pieces pieces)
    if(mode MATCHES "^(jumps|pieces|all)$" OR (mode STREQUAL "log" AND bench STREQUAL "BM_CanDecode"))
      set(pieces 0)
    endif()
    counter("${plain}" ${i} pieces got)
    expect("${what}: pieces" ${got} ${pieces})
  endforeach()
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -E env MORVANE_BENCH_SAMPLES=5000000 MORVANE_BENCH_PLAIN=jumps,wings
                        ${PROGRAM} --benchmark_filter=Decode/iterations:3
                RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
if(status EQUAL 0 OR NOT errors MATCHES "no fast path is called \"wings\"")
  message(SEND_ERROR "${name}: MORVANE_BENCH_PLAIN=jumps,wings ran (${status}): ${errors}")
endif()
