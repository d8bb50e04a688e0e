# UnsupportedMemberTypes.cmake - a member of a type its field macro does not support fails to
# compile with the one message of the macro's type check, and the supported types compile.
# Run with cmake -P and
#   CXX       the compiler of the build
#   SOURCE    MemberTypeProbe.cpp
#   INCLUDES  the include directories of the object library, separated by '|'
#   DEFINES   its public definitions, separated by '|'
# Each case compiles the probe with -fsyntax-only; a failing case must fail, name the member's
# type in the check's context lines and show the check's message on its first error line, with
# at most one further error line.
foreach(variable CXX SOURCE INCLUDES DEFINES)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "UnsupportedMemberTypes: ${variable} is not set")
  endif()
endforeach()

string(REPLACE "|" ";" include_list "${INCLUDES}")
string(REPLACE "|" ";" define_list "${DEFINES}")
set(flags -std=c++17 -fsyntax-only)
foreach(directory IN LISTS include_list)
  if(directory)
    list(APPEND flags "-I${directory}")
  endif()
endforeach()
foreach(definition IN LISTS define_list)
  if(definition)
    list(APPEND flags "-D${definition}")
  endif()
endforeach()

set(primitive_message "torvane: this member's type is not a supported value type; see docs/reflective-classes.md, 'Supported member types'")
set(array_message "torvane: this array member's element type is not a supported value type; see docs/reflective-classes.md, 'Supported member types'")
set(relocation_message "torvane: Extensible moves its elements as raw bytes and cannot hold std::string; use std::vector<std::string> or Extensible<torvane::String, N>; see docs/reflective-classes.md, 'Supported member types'")
set(not_array_message "torvane: this array member's type is not Extensible<T, N> or std::vector<T> of a supported value type; see docs/reflective-classes.md, 'Supported member types'")
set(link_message "torvane: a link member's type is not a pointer to a reflective class (derived from torvane::Object); see docs/reflective-classes.md, 'Supported member types'")
set(not_link_array_message "torvane: a link-array member's type is not Extensible<T*, N> or std::vector<T*> of a reflective class T; see docs/reflective-classes.md, 'Supported member types'")
set(link_array_message "torvane: a link-array member's element type is not a pointer to a reflective class (derived from torvane::Object); see docs/reflective-classes.md, 'Supported member types'")

set(failures 0)

# compile(<type> <macro> <output variable> <result variable>)
function(compile type macro output_variable result_variable)
  execute_process(
    COMMAND ${CXX} ${flags} "-DPROBE_MEMBER_TYPE=${type}" "-DPROBE_FIELD_MACRO=${macro}" ${SOURCE}
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
  set(${output_variable} "${output}" PARENT_SCOPE)
  set(${result_variable} "${result}" PARENT_SCOPE)
endfunction()

# Supported members compile (this also proves the include directories and definitions right).
foreach(entry
    "int|TORVANE_PRIMITIVE"
    "double|TORVANE_PRIMITIVE"
    "unsigned long long|TORVANE_OPTIONAL_PRIMITIVE"
    "std::string|TORVANE_PRIMITIVE"
    "torvane::String|TORVANE_OPTIONAL_PRIMITIVE"
    "torvane::Extensible<unsigned long, 4>|TORVANE_PRIMITIVE_ARRAY"
    "std::vector<int>|TORVANE_OPTIONAL_PRIMITIVE_ARRAY"
    "std::vector<bool>|TORVANE_PRIMITIVE_ARRAY"
    "Holder*|TORVANE_LINK"
    "torvane::Extensible<Holder*, 2>|TORVANE_WEAK_LINK_ARRAY"
    "std::vector<Holder*>|TORVANE_LINK_ARRAY")
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 type)
  list(GET fields 1 macro)
  compile("${type}" ${macro} output result)
  if(NOT result EQUAL 0)
    message(SEND_ERROR "${macro} on '${type}' should compile:\n${output}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()

# Unsupported members: type | macro | message variable | the type as the check names it (regex).
foreach(entry
    "long double|TORVANE_PRIMITIVE|primitive_message|MemberTypeIsSupported<long double>"
    "char|TORVANE_PRIMITIVE|primitive_message|MemberTypeIsSupported<char>"
    "std::wstring|TORVANE_OPTIONAL_PRIMITIVE|primitive_message|MemberTypeIsSupported<std::(__cxx11::)?(basic_)?(w)?string"
    "std::vector<int>|TORVANE_PRIMITIVE|primitive_message|MemberTypeIsSupported<std::vector<int"
    "torvane::Extensible<long double, 4>|TORVANE_PRIMITIVE_ARRAY|array_message|ArrayMemberTypeIsSupported<torvane::Extensible<long double, 4>"
    "std::vector<long double>|TORVANE_PRIMITIVE_ARRAY|array_message|ArrayMemberTypeIsSupported<std::vector<long double"
    "torvane::Extensible<std::string, 2>|TORVANE_PRIMITIVE_ARRAY|relocation_message|ArrayMemberTypeIsSupported<torvane::Extensible<std::(__cxx11::)?(basic_)?string"
    "std::list<int>|TORVANE_OPTIONAL_PRIMITIVE_ARRAY|not_array_message|ArrayMemberTypeIsSupported<std::(__cxx11::)?list<int"
    "int*|TORVANE_LINK|link_message|LinkMemberTypeIsSupported<int ?\\*>"
    "Plain*|TORVANE_WEAK_LINK|link_message|LinkMemberTypeIsSupported<probe::Plain ?\\*>"
    "torvane::Extensible<Plain*, 4>|TORVANE_LINK_ARRAY|link_array_message|LinkArrayMemberTypeIsSupported<torvane::Extensible<probe::Plain ?\\*, 4>"
    "std::vector<Plain*>|TORVANE_LINK_ARRAY|link_array_message|LinkArrayMemberTypeIsSupported<std::vector<probe::Plain ?\\*"
    "std::list<Holder*>|TORVANE_WEAK_LINK_ARRAY|not_link_array_message|LinkArrayMemberTypeIsSupported<std::(__cxx11::)?list<probe::Holder ?\\*")
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 type)
  list(GET fields 1 macro)
  list(GET fields 2 message_variable)
  list(GET fields 3 named_type)
  set(expected "${${message_variable}}")
  compile("${type}" ${macro} output result)
  # The lines that report an error ("error:" after the place, not inside the quoted source).
  string(REPLACE ";" "," output_lines "${output}")
  string(REPLACE "\n" ";" output_lines "${output_lines}")
  set(error_lines "")
  foreach(line IN LISTS output_lines)
    if(line MATCHES "^[^ ].*: (fatal )?error: ")
      list(APPEND error_lines "${line}")
    endif()
  endforeach()
  list(LENGTH error_lines error_count)
  set(problem "")
  string(REPLACE ";" "," expected_in_line "${expected}")
  if(result EQUAL 0)
    set(problem "compiled")
  elseif(error_count EQUAL 0)
    set(problem "no error line")
  else()
    list(GET error_lines 0 first_error)
    string(FIND "${first_error}" "${expected_in_line}" position)
    if(position EQUAL -1)
      set(problem "the first error line is not the check's message")
    elseif(error_count GREATER 2)
      set(problem "${error_count} error lines")
    elseif(NOT output MATCHES "${named_type}")
      set(problem "the output does not name the type as '${named_type}'")
    endif()
  endif()
  if(problem)
    message(SEND_ERROR "${macro} on '${type}': ${problem}:\n${output}")
    math(EXPR failures "${failures} + 1")
  else()
    message(STATUS "${macro} on '${type}': ${error_count} error line(s), the check's message first")
  endif()
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "UnsupportedMemberTypes: ${failures} case(s) failed")
endif()
