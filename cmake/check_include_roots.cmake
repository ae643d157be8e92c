# Compiles one-line files that each include a header, with the include
# folders of one layer's library: every header of its own layer must
# compile on its own (finding the layers below), and a header of each layer
# above must not be found. Run as
#   cmake -DCXX=<compiler> -DINCLUDES=<folders> -DWORK=<scratch folder>
#         -DOWN=<headers> -DABOVE=<headers> -P check_include_roots.cmake
set(failures "")
file(MAKE_DIRECTORY "${WORK}")
set(flags -std=c++20 -fsyntax-only)
foreach(folder ${INCLUDES})
  list(APPEND flags "-I${folder}")
endforeach()

function(compile_include header result_var output_var)
  string(MAKE_C_IDENTIFIER "${header}" stem)
  set(probe "${WORK}/${stem}.cpp")
  file(WRITE "${probe}" "#include \"${header}\"\n")
  execute_process(COMMAND ${CXX} ${flags} "${probe}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${result_var} "${result}" PARENT_SCOPE)
  set(${output_var} "${output}" PARENT_SCOPE)
endfunction()

foreach(header ${OWN})
  compile_include("${header}" result output)
  if(NOT result EQUAL 0)
    string(APPEND failures "  its own ${header} did not compile:\n${output}\n")
  endif()
endforeach()
foreach(header ${ABOVE})
  compile_include("${header}" result output)
  if(result EQUAL 0)
    string(APPEND failures "  ${header} from a layer above was found\n")
  elseif(NOT output MATCHES "${header}.*(No such file|not found)")
    string(APPEND failures "  ${header} failed for another reason than not being found:\n${output}\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "Include folders ${INCLUDES}:\n${failures}")
endif()
message(STATUS "Its own headers compile; ${ABOVE} are not found.")
