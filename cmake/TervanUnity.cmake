# Unity batches: the files of a target are compiled a few at a time in one
# translation unit, which parses the headers and instantiates and emits
# their inline code once per batch instead of once per file (a build of
# the libraries and the test programs in about two thirds of the time).
#
# The files of a batch share their file scope, so two files that declare
# the same name at the start of a line (a class, struct, union or enum, a
# using alias, a function, a variable or constant such as `kReceipt`), in
# an anonymous namespace or not, are never put in one batch, nor a file
# defining a macro with a file that uses its word; a file whose own name (in
# an anonymous namespace, or static) is one a project header declares is
# built on its own, as any file of its batch may bring that header in (the
# own name would clash with it, or hide it from the files after; a file
# defining what its header declares is no such case; a namespace ends at a
# line "}  // namespace", and with none every name after an anonymous one
# counts as the file's own).  A
# `using namespace` outside any namespace reaches the files after it, so
# the files with such directives come last in a batch, after files without
# them or with fewer of the same.  New files need nothing of this: the scan
# keeps them apart from the files they could meet.  A file that must still
# be built on its own (a name declared in a way the scan misses: inside a
# line, or by a macro of the file's) holds a line
#     // Built on its own: <why>
# Off (-DTERVAN_UNITY=OFF), every file is built on its own, as a check that
# each includes what it uses.
option(TERVAN_UNITY "Build the libraries and the test programs in unity batches" ON)
set(TERVAN_UNITY_BATCH 8)

# Of `file`: into `out` the names it declares at the start of a line, into
# `locals` those of them that are the file's own (in an anonymous namespace,
# or static), into `macros` its macros; into `words` every word of its code
# (comments left out); into `leaks` its `using namespace` directives
# outside any namespace (as one text); `alone` true when it asks to be
# built on its own.
function(tervan_file_scope file out file_locals macros words leaks alone)
  file(STRINGS ${file} lines REGEX "^[A-Za-z_/#}]")
  set(names)
  set(locals)
  set(defined)
  # The namespaces open at this line ("anon" or "named"), closed by a line
  # "}  // namespace ...".
  set(open)
  set(in_namespace FALSE)
  set(leak "")
  set(own FALSE)
  foreach(l IN LISTS lines)
    if(l MATCHES "^// Built on its own")
      set(own TRUE)
    elseif(l MATCHES "^//")
    elseif(l MATCHES "^#define +([A-Za-z_][A-Za-z0-9_]*)")
      list(APPEND names ${CMAKE_MATCH_1})
      list(APPEND defined ${CMAKE_MATCH_1})
    elseif(l MATCHES "^#")
    elseif(l MATCHES "^namespace")
      set(in_namespace TRUE)
      if(l MATCHES "^namespace *[{]")
        list(APPEND open anon)
      else()
        list(APPEND open named)
      endif()
    elseif(l MATCHES "^} *// *namespace")
      if(open)
        list(POP_BACK open)
      endif()
    elseif(l MATCHES "^}")
    elseif(l MATCHES "^using namespace +([A-Za-z0-9_:]+)")
      if(NOT in_namespace)
        string(APPEND leak "+${CMAKE_MATCH_1}")
      endif()
    elseif(l MATCHES "^(TEST|TYPED_TEST|INSTANTIATE_|REGISTER_|public|protected|private|template|extern \"C\")")
    elseif(l MATCHES "^(enum class|enum struct|class|struct|union|enum) +([A-Za-z_][A-Za-z0-9_]*)")
      list(APPEND names ${CMAKE_MATCH_2})
      if("anon" IN_LIST open)
        list(APPEND locals ${CMAKE_MATCH_2})
      endif()
    elseif(l MATCHES "^using +([A-Za-z_][A-Za-z0-9_:]*::)?([A-Za-z_][A-Za-z0-9_]*)")
      list(APPEND names ${CMAKE_MATCH_2})
      if("anon" IN_LIST open)
        list(APPEND locals ${CMAKE_MATCH_2})
      endif()
    else()
      # A function's name (the first word before a parenthesis), and the
      # words before "[", "=", ";" or "{" (a variable's, which may follow
      # a type with parentheses, as std::function<void()> has); a member
      # defined outside its class (`Type Class::Name(`) declares no name
      # of the file's.
      set(found)
      if(l MATCHES "([A-Za-z_][A-Za-z0-9_:]*) *[(]")
        list(APPEND found ${CMAKE_MATCH_1})
      endif()
      string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_:]* *[[=;{]" more "${l}")
      list(TRANSFORM more REPLACE " *[[=;{]$" "")
      foreach(name IN LISTS found more)
        if(NOT name MATCHES "::")
          list(APPEND names ${name})
          if("anon" IN_LIST open OR l MATCHES "^static ")
            list(APPEND locals ${name})
          endif()
        endif()
      endforeach()
    endif()
  endforeach()
  # The language's own words are no names of a file's.
  set(keywords class struct void const bool char int long short unsigned signed double float auto static_assert static inline
      constexpr return sizeof decltype noexcept operator)
  list(REMOVE_ITEM names ${keywords})
  list(REMOVE_ITEM locals ${keywords})
  file(READ ${file} code)
  string(REGEX REPLACE "//[^\n]*" "" code "${code}")
  string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*" all "${code}")
  list(REMOVE_DUPLICATES all)
  if(names)
    list(REMOVE_DUPLICATES names)
  endif()
  set(${out} ${names} PARENT_SCOPE)
  set(${file_locals} ${locals} PARENT_SCOPE)
  set(${macros} ${defined} PARENT_SCOPE)
  set(${words} ${all} PARENT_SCOPE)
  set(${leaks} "${leak}" PARENT_SCOPE)
  set(${alone} ${own} PARENT_SCOPE)
endfunction()

# The names the project's headers declare at the start of a line: a file
# that declares one of them at file scope is built on its own, since any
# file of its batch may include the header (or a header that does).
function(tervan_header_names out)
  get_property(known GLOBAL PROPERTY tervan_header_names SET)
  if(NOT known)
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/*.h)
    set(all)
    foreach(h IN LISTS headers)
      if(h MATCHES "^${CMAKE_BINARY_DIR}/" OR h MATCHES "/build[^/]*/")
        continue()
      endif()
      tervan_file_scope(${h} names locals macros words leaks alone)
      list(APPEND all ${names})
    endforeach()
    list(REMOVE_DUPLICATES all)
    set_property(GLOBAL PROPERTY tervan_header_names ${all})
  endif()
  get_property(all GLOBAL PROPERTY tervan_header_names)
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# Into `out`: whether an item of the list variable `items` is in the list
# variable `in`.
function(tervan_any_in out items in)
  foreach(n IN LISTS ${items})
    if(n IN_LIST ${in})
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# Puts the C++ sources of `target` in unity batches of at most
# TERVAN_UNITY_BATCH files (see above) and orders the target's sources so.
function(tervan_unity target)
  if(NOT TERVAN_UNITY)
    return()
  endif()
  get_target_property(files ${target} SOURCES)
  tervan_header_names(declared)
  set(count 0)
  set(plain)
  set(leaky)
  set(rest)
  foreach(f IN LISTS files)
    if(NOT f MATCHES "[.]cpp$")
      list(APPEND rest ${f})
      continue()
    endif()
    tervan_file_scope(${f} names locals macros words leaks alone)
    foreach(n IN LISTS locals)
      if(n IN_LIST declared)
        set(alone TRUE)
        break()
      endif()
    endforeach()
    if(alone)
      list(APPEND rest ${f})
      continue()
    endif()
    set(names_${f} ${names})
    set(macros_${f} ${macros})
    set(words_${f} ${words})
    set(leaks_${f} "${leaks}")
    if(leaks STREQUAL "")
      list(APPEND plain ${f})
    else()
      # Fewer directives first: a file may follow those whose directives it has too.
      string(REGEX MATCHALL "[+]" n "${leaks}")
      list(LENGTH n n)
      list(APPEND leaky "${n}|${f}")
    endif()
  endforeach()
  list(SORT leaky COMPARE NATURAL)
  list(TRANSFORM leaky REPLACE "^[0-9]+[|]" "")
  foreach(f IN LISTS plain leaky)
    set(placed FALSE)
    if(count GREATER 0)
      foreach(b RANGE 1 ${count})
        list(LENGTH batch_${b} size)
        if(size GREATER_EQUAL TERVAN_UNITY_BATCH)
          continue()
        endif()
        # Once a file with directives is in, only files that have them too follow.
        set(clash FALSE)
        string(REPLACE "+" ";" before "${leaks_b${b}}")
        foreach(d IN LISTS before)
          if(NOT d STREQUAL "" AND NOT "${leaks_${f}}+" MATCHES "[+]${d}[+]")
            set(clash TRUE)
          endif()
        endforeach()
        # A macro replaces the word wherever it stands.
        tervan_any_in(same names_${f} names_b${b})
        tervan_any_in(macro macros_${f} words_b${b})
        tervan_any_in(macro_b macros_b${b} words_${f})
        if(NOT clash AND NOT same AND NOT macro AND NOT macro_b)
          set(placed ${b})
          break()
        endif()
      endforeach()
    endif()
    if(NOT placed)
      math(EXPR count "${count} + 1")
      set(placed ${count})
      set(batch_${placed})
      set(names_b${placed})
      set(macros_b${placed})
      set(words_b${placed})
      set(leaks_b${placed} "")
    endif()
    list(APPEND batch_${placed} ${f})
    list(APPEND names_b${placed} ${names_${f}})
    list(APPEND macros_b${placed} ${macros_${f}})
    list(APPEND words_b${placed} ${words_${f}})
    if(NOT "${leaks_${f}}" STREQUAL "")
      set(leaks_b${placed} "${leaks_${f}}")
    endif()
  endforeach()
  if(count EQUAL 0)
    return()
  endif()
  foreach(b RANGE 1 ${count})
    list(LENGTH batch_${b} size)
    # A batch of one is a file built on its own.
    if(size GREATER 1)
      set_source_files_properties(${batch_${b}} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP "batch${b}")
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES SOURCES "${plain};${leaky};${rest}" UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # Every file of a batch is included by another, where GCC takes a type of
  # an anonymous namespace for a header's (-Wsubobject-linkage).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()
