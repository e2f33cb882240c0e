# cmake -DINPUT=FILE -DOUTPUT=FILE.gz -P gzip.cmake: compresses FILE at the
# highest level without storing its name or time in the header.
execute_process(COMMAND gzip -9 -n -c INPUT_FILE ${INPUT} OUTPUT_FILE ${OUTPUT}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "gzip could not compress ${INPUT}")
endif()
