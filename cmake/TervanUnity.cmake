# Unity batches: the files of a target are compiled a few at a time in one
# translation unit, which parses the headers and instantiates and emits
# their inline code once per batch instead of once per file (a build of
# the libraries and the test programs in about two thirds of the time).
#
# The files of a batch share their file scope, so a scan of each file's
# lines that start at the left margin keeps apart:
# - two files that declare the same name (a class, struct, union or enum,
#   a using alias, a function, a variable or constant such as `kReceipt`)
#   in the same namespace, an anonymous one or not.  A name in another
#   named namespace is another name, unless a `using namespace` of either
#   file brings one namespace into another: such files are compared by the
#   bare names.  What several files may declare alike does not count: the
#   same using declaration or alias, and overloads of a function whose
#   first parameter is a type of the file's own (as gtest's PrintTo);
# - a file defining a macro from a file that uses its word, or from one
#   that includes a project header which defines a macro of that word;
# - a file whose own name (in an anonymous namespace, or static) is one a
#   project header declares, from the files that include that header
#   (themselves or through another; the own name would clash with it, or
#   hide it from them).  A file defining what its header declares is no
#   such case.
# A namespace opened at the left margin closes at the "}" there that ends
# it, as do the bodies of functions, classes and tables opened there.  A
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

# Into `qual`: the named namespaces open in `open`, as a qualifier ("a::b::").
macro(tervan_qualifier)
  set(qual "")
  foreach(o IN LISTS open)
    if(o MATCHES "^named:(.*)")
      string(APPEND qual "${CMAKE_MATCH_1}::")
    endif()
  endforeach()
endmacro()

# Of `file`: into `out` the names it declares at the start of a line, into
# `locals` those of them that are the file's own (in an anonymous namespace,
# or static), into `macros` its macros; into `words` every word of its code
# (comments left out); into `leaks` its `using namespace` directives
# outside any namespace (as one text); `alone` true when it asks to be
# built on its own.
function(tervan_file_scope file out file_locals file_shared macros words leaks inner alone)
  file(STRINGS ${file} lines REGEX "^[A-Za-z_/#}]" ENCODING UTF-8)
  set(names)
  set(locals)
  set(shared)
  set(types)
  set(defined)
  # What is open at this line: namespaces ("anon" or "named") and the
  # bodies of functions, classes and tables ("body"), each as its first
  # line opens it at the start of a line and a "}" at the start of a line
  # closes it ("}  // namespace ..." the last namespace).
  set(open)
  set(qual "")
  set(in_namespace FALSE)
  set(leak "")
  set(directive FALSE)
  set(own FALSE)
  foreach(l IN LISTS lines)
    # The line's code without its literals and comment.
    string(REGEX REPLACE "'(\\\\.|[^'\\\\])'" "0" code "${l}")
    string(REGEX REPLACE "\"(\\\\.|[^\"\\\\])*\"" "\"\"" code "${code}")
    string(REGEX REPLACE " *//.*" "" code "${code}")
    if(l MATCHES "^// Built on its own")
      set(own TRUE)
      continue()
    elseif(l MATCHES "^//")
      continue()
    elseif(l MATCHES "^#define +([A-Za-z_][A-Za-z0-9_]*)")
      list(APPEND names ${CMAKE_MATCH_1})
      list(APPEND defined ${CMAKE_MATCH_1})
      continue()
    elseif(l MATCHES "^#")
      continue()
    elseif(l MATCHES "^namespace +[A-Za-z0-9_]+ *=")
      # An alias opens nothing.
    elseif(l MATCHES "^namespace")
      set(in_namespace TRUE)
      if(l MATCHES "^namespace *[{]")
        list(APPEND open anon)
      elseif(l MATCHES "^namespace +([A-Za-z0-9_:]+)")
        list(APPEND open "named:${CMAKE_MATCH_1}")
      else()
        list(APPEND open "named:?")
      endif()
      tervan_qualifier()
      continue()
    elseif(l MATCHES "^} *// *namespace")
      while(open)
        list(POP_BACK open last)
        if(NOT last STREQUAL "body")
          break()
        endif()
      endwhile()
      tervan_qualifier()
      continue()
    elseif(l MATCHES "^}")
      if(open)
        list(POP_BACK open)
      endif()
      tervan_qualifier()
      continue()
    elseif(l MATCHES "^using namespace +([A-Za-z0-9_:]+)")
      if(NOT in_namespace)
        string(APPEND leak "+${CMAKE_MATCH_1}")
      elseif(NOT CMAKE_MATCH_1 MATCHES "_literals$")
        set(directive TRUE)
      endif()
    elseif(l MATCHES "^(TEST|TYPED_TEST|INSTANTIATE_|REGISTER_|public|protected|private|template|extern \"C\")")
    elseif(l MATCHES "^(enum class|enum struct|class|struct|union|enum) +([A-Za-z_][A-Za-z0-9_]*) *;")
      # A declaration ahead of the definition may stand in several files.
      list(APPEND shared "${qual}${CMAKE_MATCH_2}@")
    elseif(l MATCHES "^(enum class|enum struct|class|struct|union|enum) +([A-Za-z_][A-Za-z0-9_]*)")
      list(APPEND names "${qual}${CMAKE_MATCH_2}")
      list(APPEND types ${CMAKE_MATCH_2})
      if("anon" IN_LIST open)
        list(APPEND locals ${CMAKE_MATCH_2})
      endif()
    elseif(l MATCHES "^using +([A-Za-z_][A-Za-z0-9_:]*::)([A-Za-z_][A-Za-z0-9_]*) *;")
      # A using declaration may stand in several files of a batch; it names
      # what a header declares, so it is none of the file's own.
      list(APPEND shared "${qual}${CMAKE_MATCH_2}=${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
    elseif(l MATCHES "^using +([A-Za-z_][A-Za-z0-9_]*) *= *([^;]*[^ ;]) *;")
      # So may an alias for the same type, written the same.
      list(APPEND shared "${qual}${CMAKE_MATCH_1}=${CMAKE_MATCH_2}")
      if("anon" IN_LIST open)
        list(APPEND locals ${CMAKE_MATCH_1})
      endif()
    elseif(l MATCHES "^using +([A-Za-z_][A-Za-z0-9_:]*::)?([A-Za-z_][A-Za-z0-9_]*)")
      list(APPEND names "${qual}${CMAKE_MATCH_2}")
      if("anon" IN_LIST open)
        list(APPEND locals ${CMAKE_MATCH_2})
      endif()
    else()
      # Literals and members (`m.name`, `p->name`) declare nothing.
      string(REGEX REPLACE "'(\\\\.|[^'\\\\])'" "0" l "${l}")
      string(REGEX REPLACE "\"(\\\\.|[^\"\\\\])*\"" "\"\"" l "${l}")
      string(REGEX REPLACE "(^|[^A-Za-z0-9_])[0-9][A-Za-z0-9_.']*" "\\1 0" l "${l}")
      string(REGEX REPLACE "(\\.|->) *[A-Za-z_][A-Za-z0-9_]*" "" l "${l}")
      # Nor the body of a function on one line.
      string(REGEX REPLACE "[)]([^;{}]*)[{].*[}]" ")\\1{}" l "${l}")
      # A function's name (the first word before a parenthesis), and the
      # words before "[", "=", ";" or "{" (a variable's, which may follow
      # a type with parentheses, as std::function<void()> has); a member
      # defined outside its class (`Type Class::Name(`) declares no name
      # of the file's.
      set(found)
      # What follows an "=" is a value (calls in it declare nothing); a
      # default argument comes after the function's name.
      string(REGEX REPLACE "=.*" "" head "${l}")
      set(own_type "([A-Za-z_][A-Za-z0-9_]*) *[(] *(const +)?([A-Za-z_][A-Za-z0-9_]*) *[&*]* *[A-Za-z_,)]")
      if(head MATCHES "${own_type}" AND CMAKE_MATCH_3 IN_LIST types)
        # A function whose first parameter is a type of the file's own (as
        # gtest's PrintTo for a test's parameter) overloads those of the
        # same name in other files: no argument of theirs reaches it.
        list(APPEND shared "${qual}${CMAKE_MATCH_1}(${CMAKE_MATCH_3}")
      elseif(head MATCHES "([A-Za-z_][A-Za-z0-9_:]*) *[(]")
        list(APPEND found ${CMAKE_MATCH_1})
      endif()
      # A variable's name stands outside parentheses (a parameter's with a
      # default value does not); what they held is left as a mark, so that
      # a function's name before them is not taken for a variable's.
      set(outside "${l}")
      while(outside MATCHES "[(][^()]*[)]")
        string(REGEX REPLACE "[(][^()]*[)]" "@" outside "${outside}")
      endwhile()
      string(REGEX REPLACE "[(].*" "@" outside "${outside}")
      string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_:]* *[[=;{]" more "${outside}")
      list(TRANSFORM more REPLACE " *[[=;{]$" "")
      foreach(name IN LISTS found more)
        if(NOT name MATCHES "::")
          list(APPEND names "${qual}${name}")
          if("anon" IN_LIST open OR l MATCHES "^static ")
            list(APPEND locals ${name})
          endif()
        endif()
      endforeach()
    endif()
    # A body opens at the end of the line, or on a line further in: after a
    # head of a class, or a parenthesis left open.
    string(REGEX MATCHALL "[(]" opening "${code}")
    string(REGEX MATCHALL "[)]" closing "${code}")
    list(LENGTH opening opening)
    list(LENGTH closing closing)
    if(code MATCHES "[{] *$" OR opening GREATER closing
       OR (code MATCHES "^(class|struct|union|enum) " AND NOT code MATCHES "[;{]"))
      list(APPEND open body)
    endif()
  endforeach()
  # The language's own words are no names of a file's.
  set(keywords class struct void const bool char int long short unsigned signed double float auto static_assert static inline
      constexpr return sizeof decltype noexcept operator default delete)
  list(JOIN keywords "|" keywords)
  list(FILTER names EXCLUDE REGEX "(^|::)(${keywords}|)$")
  list(FILTER locals EXCLUDE REGEX "^(${keywords})$")
  file(READ ${file} code)
  string(REGEX REPLACE "//[^\n]*" "" code "${code}")
  string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*" all "${code}")
  list(REMOVE_DUPLICATES all)
  if(names)
    list(REMOVE_DUPLICATES names)
  endif()
  set(${out} ${names} PARENT_SCOPE)
  set(${file_locals} ${locals} PARENT_SCOPE)
  set(${file_shared} ${shared} PARENT_SCOPE)
  set(${macros} ${defined} PARENT_SCOPE)
  set(${words} ${all} PARENT_SCOPE)
  set(${leaks} "${leak}" PARENT_SCOPE)
  set(${inner} ${directive} PARENT_SCOPE)
  set(${alone} ${own} PARENT_SCOPE)
endfunction()

# Into `out`: the project's headers that `file` includes, itself or
# through another header ("#include \"...\"", found beside the including
# file, at the top of the source tree or in tests/).
function(tervan_included file out)
  get_property(known GLOBAL PROPERTY "tervan_included_${file}" SET)
  if(NOT known)
    # Set before the walk: a header reached again on its own way adds nothing.
    set_property(GLOBAL PROPERTY "tervan_included_${file}" "")
    file(STRINGS ${file} includes REGEX "^#include \"")
    get_filename_component(dir ${file} DIRECTORY)
    set(all)
    foreach(i IN LISTS includes)
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" i "${i}")
      foreach(base IN ITEMS ${dir} ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
        if(EXISTS ${base}/${i})
          get_filename_component(h ${base}/${i} ABSOLUTE)
          tervan_included(${h} more)
          list(APPEND all ${h} ${more})
          break()
        endif()
      endforeach()
    endforeach()
    list(REMOVE_DUPLICATES all)
    set_property(GLOBAL PROPERTY "tervan_included_${file}" "${all}")
  endif()
  get_property(all GLOBAL PROPERTY "tervan_included_${file}")
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# Into `names` and `macros`: what the project's headers of the list
# variable `headers` declare at the start of a line, and the macros they
# define.
function(tervan_header_scope headers names macros)
  set(all)
  set(all_macros)
  foreach(h IN LISTS ${headers})
    get_property(known GLOBAL PROPERTY "tervan_names_${h}" SET)
    if(NOT known)
      tervan_file_scope(${h} n locals shared m words leaks inner alone)
      list(TRANSFORM shared REPLACE "[=(@].*" "")
      list(APPEND n ${shared})
      list(TRANSFORM n REPLACE "^([A-Za-z0-9_]+::)+" "")
      set_property(GLOBAL PROPERTY "tervan_names_${h}" "${n}")
      set_property(GLOBAL PROPERTY "tervan_macros_${h}" "${m}")
    endif()
    get_property(n GLOBAL PROPERTY "tervan_names_${h}")
    get_property(m GLOBAL PROPERTY "tervan_macros_${h}")
    list(APPEND all ${n})
    list(APPEND all_macros ${m})
  endforeach()
  set(${names} ${all} PARENT_SCOPE)
  set(${macros} ${all_macros} PARENT_SCOPE)
endfunction()

# Into `out`: the names that more than one of the project's headers
# declares in the same namespace (a declaration ahead of a definition
# aside), each as "name|header" for every header that declares it: two
# files that include two such headers meet there (one's declaration could
# hide or overload the other's, where the files knew only one).
function(tervan_header_conflicts out)
  get_property(known GLOBAL PROPERTY tervan_header_conflicts SET)
  if(NOT known)
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/*.h)
    set(all)
    foreach(h IN LISTS headers)
      if(h MATCHES "^${CMAKE_BINARY_DIR}/" OR h MATCHES "/build[^/]*/")
        continue()
      endif()
      tervan_file_scope(${h} names locals shared macros words leaks inner alone)
      list(REMOVE_DUPLICATES names)
      foreach(n IN LISTS names)
        list(APPEND all "${n}|${h}")
        list(APPEND declared_${n} ${h})
      endforeach()
    endforeach()
    set(conflicts)
    foreach(t IN LISTS all)
      string(REGEX REPLACE "[|].*" "" n "${t}")
      list(LENGTH declared_${n} count)
      if(count GREATER 1)
        list(APPEND conflicts "${t}")
      endif()
    endforeach()
    set_property(GLOBAL PROPERTY tervan_header_conflicts "${conflicts}")
  endif()
  get_property(conflicts GLOBAL PROPERTY tervan_header_conflicts)
  set(${out} ${conflicts} PARENT_SCOPE)
endfunction()

# Into `out`: whether the file `f` and a file of the list variable
# `others` meet through the headers they include: two headers that declare
# the same name (see above), or a name of the other's own (in an anonymous namespace, or static) that such a header
# declares would clash with it or hide it from the one; a macro of a header
# only the one includes would replace the other's word.
function(tervan_headers_meet out f others)
  foreach(g IN LISTS ${others})
    foreach(t IN LISTS conflicts_${f})
      string(REGEX REPLACE "[|].*" "" n "${t}")
      foreach(u IN LISTS conflicts_${g})
        if(u MATCHES "^${n}[|]" AND NOT u STREQUAL t)
          set(${out} TRUE PARENT_SCOPE)
          return()
        endif()
      endforeach()
    endforeach()
    foreach(pair IN ITEMS "${f}|${g}" "${g}|${f}")
      string(REPLACE "|" ";" pair "${pair}")
      list(GET pair 0 one)
      list(GET pair 1 two)
      tervan_header_scope(headers_${two} names macros)
      tervan_any_in(hit locals_${one} names)
      if(NOT hit)
        set(extra ${headers_${two}})
        if(extra AND headers_${one})
          list(REMOVE_ITEM extra ${headers_${one}})
        endif()
        tervan_header_scope(extra names macros)
        tervan_any_in(hit macros words_${one})
      endif()
      if(hit)
        set(${out} TRUE PARENT_SCOPE)
        return()
      endif()
    endforeach()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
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

# Into `out`: whether the names the file `f` may share with other files
# (using declarations, aliases, overloads for a type of its own) meet the
# batch `b` otherwise: as a name it declares, or another declaration of
# the same name (overloads for types of their own excepted); `q` is "q"
# to compare the names in their namespaces, "" to compare the bare names.
function(tervan_shared_meet out f b q)
  tervan_any_in(hit ${q}sharednames_${f} ${q}names_b${b})
  if(NOT hit)
    tervan_any_in(hit ${q}names_${f} ${q}sharednames_b${b})
  endif()
  if(NOT hit)
    foreach(t IN LISTS ${q}shared_${f})
      string(REGEX REPLACE "[=(@].*" "" n "${t}")
      foreach(u IN LISTS ${q}shared_b${b})
        if(u MATCHES "^${n}[=(@]" AND NOT u STREQUAL t AND NOT (u MATCHES "^${n}[(]" AND t MATCHES "^${n}[(]"))
          set(hit TRUE)
        endif()
      endforeach()
    endforeach()
  endif()
  set(${out} ${hit} PARENT_SCOPE)
endfunction()

# Puts the C++ sources of `target` in unity batches of at most
# TERVAN_UNITY_BATCH files (see above) and orders the target's sources so.
function(tervan_unity target)
  if(NOT TERVAN_UNITY)
    return()
  endif()
  get_target_property(files ${target} SOURCES)
  tervan_header_conflicts(conflicts)
  set(count 0)
  set(plain)
  set(leaky)
  set(rest)
  foreach(f IN LISTS files)
    if(NOT f MATCHES "[.]cpp$")
      list(APPEND rest ${f})
      continue()
    endif()
    tervan_file_scope(${f} names locals shared macros words leaks inner alone)
    if(alone)
      list(APPEND rest ${f})
      continue()
    endif()
    # Each name as declared (in its namespaces) and without them: a file
    # whose directives bring a namespace into another is compared by the
    # bare names.
    set(qnames_${f} ${names})
    set(qshared_${f} ${shared})
    list(TRANSFORM shared REPLACE "[=(@].*" "" OUTPUT_VARIABLE qsharednames_${f})
    list(TRANSFORM names REPLACE "^([A-Za-z0-9_]+::)+" "")
    list(TRANSFORM shared REPLACE "^([A-Za-z0-9_]+::)+" "")
    set(names_${f} ${names})
    set(shared_${f} ${shared})
    list(TRANSFORM shared REPLACE "[=(@].*" "")
    set(sharednames_${f} ${shared})
    set(bare_${f} ${inner})
    if(NOT leaks STREQUAL "")
      set(bare_${f} TRUE)
    endif()
    set(locals_${f} ${locals})
    tervan_included(${f} headers_${f})
    set(conflicts_${f})
    foreach(t IN LISTS conflicts)
      string(REGEX REPLACE ".*[|]" "" h "${t}")
      if(h IN_LIST headers_${f})
        list(APPEND conflicts_${f} "${t}")
      endif()
    endforeach()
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
        # Names in other namespaces than a file's own are none of its, unless
        # a directive of one of them brings a namespace into another.
        set(q q)
        if(bare_${f} OR bare_b${b})
          set(q "")
        endif()
        tervan_any_in(same ${q}names_${f} ${q}names_b${b})
        # A macro replaces the word wherever it stands.
        tervan_any_in(macro macros_${f} words_b${b})
        tervan_any_in(macro_b macros_b${b} words_${f})
        set(meet FALSE)
        if(NOT clash AND NOT same AND NOT macro AND NOT macro_b)
          tervan_shared_meet(meet ${f} ${b} "${q}")
        endif()
        if(NOT clash AND NOT same AND NOT macro AND NOT macro_b AND NOT meet)
          tervan_headers_meet(meet ${f} batch_${b})
        endif()
        if(NOT clash AND NOT same AND NOT macro AND NOT macro_b AND NOT meet)
          set(placed ${b})
          break()
        endif()
      endforeach()
    endif()
    if(NOT placed)
      math(EXPR count "${count} + 1")
      set(placed ${count})
      set(batch_${placed})
      foreach(q IN ITEMS "" q)
        set(${q}names_b${placed})
        set(${q}shared_b${placed})
        set(${q}sharednames_b${placed})
      endforeach()
      set(bare_b${placed} FALSE)
      set(macros_b${placed})
      set(words_b${placed})
      set(leaks_b${placed} "")
    endif()
    list(APPEND batch_${placed} ${f})
    foreach(q IN ITEMS "" q)
      list(APPEND ${q}names_b${placed} ${${q}names_${f}})
      list(APPEND ${q}shared_b${placed} ${${q}shared_${f}})
      list(APPEND ${q}sharednames_b${placed} ${${q}sharednames_${f}})
    endforeach()
    if(bare_${f})
      set(bare_b${placed} TRUE)
    endif()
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
