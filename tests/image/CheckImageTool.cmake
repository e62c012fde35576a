# brenvo-image from the command line: a good HEX builds into a good image; a malformed one is
# refused with its line number, a non-zero exit, and no image written; a damaged image fails info.
set(work ${BUILD_DIR}/image-tool-check)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
set(failures "")

# expect(NAME ARGS... EXIT code [OUT regex] [ERR regex] [NO_FILE path]): runs the tool and checks
# its exit code, what it printed, and that it left no file at NO_FILE.
function(expect name)
  cmake_parse_arguments(E "" "EXIT;OUT;ERR;NO_FILE" "ARGS" ${ARGN})
  execute_process(COMMAND ${EMULATOR} ${TOOL} ${E_ARGS} RESULT_VARIABLE result OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  set(wrong "")
  if(NOT "${result}" STREQUAL "${E_EXIT}")
    string(APPEND wrong " exit ${result}, not ${E_EXIT};")
  endif()
  if(DEFINED E_OUT AND NOT out MATCHES "${E_OUT}")
    string(APPEND wrong " stdout does not match '${E_OUT}';")
  endif()
  if(DEFINED E_ERR AND NOT err MATCHES "${E_ERR}")
    string(APPEND wrong " stderr does not match '${E_ERR}';")
  endif()
  if(DEFINED E_NO_FILE AND EXISTS "${E_NO_FILE}")
    string(APPEND wrong " ${E_NO_FILE} was written;")
  endif()
  if(wrong)
    set(failures "${failures}\n${name}:${wrong}\n  stdout: ${out}\n  stderr: ${err}" PARENT_SCOPE)
  endif()
endfunction()

expect(build_the_sample ARGS build ${SAMPLE_HEX} -o ${work}/good.bin --merge EXIT 0)
expect(info_on_a_good_image ARGS info ${work}/good.bin EXIT 0 OUT "image is good")

file(WRITE ${work}/bad.hex ":020000041D00DD\n:0440000001020304B3\n:00000001FF\n")
expect(bad_checksum ARGS build ${work}/bad.hex -o ${work}/bad.bin EXIT 1
       ERR "line 2: bad checksum" NO_FILE ${work}/bad.bin)

execute_process(COMMAND ${CMAKE_COMMAND} -E copy ${work}/good.bin ${work}/cut.bin)
execute_process(COMMAND truncate -s -3 ${work}/cut.bin RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "could not cut the image short")
endif()
expect(info_on_a_cut_image ARGS info ${work}/cut.bin EXIT 1 OUT "stream whole:    NO")

expect(help ARGS --help EXIT 0 OUT "usage: brenvo-image build")
expect(version ARGS --version EXIT 0 OUT "^brenvo-image [0-9]+\\.[0-9]+\\.[0-9]+\n$")
expect(no_arguments EXIT 2 ERR "usage:")

expect(missing_input ARGS build ${work}/missing.hex -o ${work}/missing.bin EXIT 1
       ERR "cannot open .*missing.hex: No such file or directory")
expect(build_a_directory ARGS build ${work} -o ${work}/dir.bin EXIT 1 ERR "is a directory"
       NO_FILE ${work}/dir.bin)
expect(info_on_a_directory ARGS info ${work} EXIT 1 ERR "is a directory")

# The output may not name the input, by its own name or through a link.
file(COPY_FILE ${SAMPLE_HEX} ${work}/same.hex)
file(CREATE_LINK ${work}/same.hex ${work}/symbolic.hex SYMBOLIC)
file(CREATE_LINK ${work}/same.hex ${work}/hard.hex)
foreach(output same.hex symbolic.hex hard.hex)
  expect(output_is_input_${output} ARGS build ${work}/same.hex -o ${work}/${output} EXIT 1
         ERR "is the input")
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${SAMPLE_HEX} ${work}/same.hex
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  string(APPEND failures "\noutput_is_input: the HEX file was changed")
endif()

# The longest name a directory takes: the image is written under a temporary name of its own.
file(MAKE_DIRECTORY ${work}/long)
string(REPEAT "n" 251 long_name)
expect(longest_output_name ARGS build ${SAMPLE_HEX} -o ${work}/long/${long_name}.bin EXIT 0)
file(GLOB left_over ${work}/long/*)
if(NOT left_over STREQUAL "${work}/long/${long_name}.bin")
  string(APPEND failures "\nlongest_output_name: the directory holds ${left_over}")
endif()

expect(empty_region ARGS build ${SAMPLE_HEX} -o ${work}/region.bin --region 0x1D004000:0 EXIT 2
       ERR "empty" NO_FILE ${work}/region.bin)
expect(region_beside_the_data ARGS build ${SAMPLE_HEX} -o ${work}/region.bin
       --region 0x1D000000:0x100 EXIT 1 ERR "does not cover" NO_FILE ${work}/region.bin)

file(WRITE ${work}/empty.hex ":020000041D00DD\n:00000001FF\n")
expect(no_data ARGS build ${work}/empty.hex -o ${work}/empty.bin EXIT 1 ERR "no data"
       NO_FILE ${work}/empty.bin)

# As srec_cat -obs=255 writes: 255 bytes of 0xFF in one record.
string(REPEAT "FF" 255 data)
file(WRITE ${work}/long-records.hex ":020000041D00DD\n:FF400000${data}C0\n:00000001FF\n")
expect(record_of_255_bytes ARGS build ${work}/long-records.hex -o ${work}/long-records.bin EXIT 0)
expect(record_of_255_bytes_info ARGS info ${work}/long-records.bin EXIT 0 OUT "image is good")

# Data at 0 and at 16 MiB: the default region spans both.
file(WRITE ${work}/far.hex ":0100000000FF\n:020000040100F9\n:0100000000FF\n:00000001FF\n")
expect(far_apart_data ARGS build ${work}/far.hex -o ${work}/far.bin EXIT 0
       ERR "warning: .*16\\.0 MiB.*--region")

if(failures)
  message(FATAL_ERROR "brenvo-image:${failures}")
endif()
file(REMOVE_RECURSE ${work})
