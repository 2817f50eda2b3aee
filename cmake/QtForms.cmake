# quelvan_form_sources_depend(<sources...>): for each .ui form among the sources, the .cpp of
# the same name is rebuilt when the form changes, in the same run. Otherwise Ninja learns of
# the regenerated ui_*.h only on the next build (CMake issue 16776). Call it from the folder
# that builds the sources (source properties are per folder).
function(quelvan_form_sources_depend)
  foreach(form IN LISTS ARGN)
    if(form MATCHES "\\.ui$")
      string(REGEX REPLACE "\\.ui$" ".cpp" form_source "${form}")
      if(EXISTS "${form_source}")
        set_source_files_properties("${form_source}" PROPERTIES OBJECT_DEPENDS "${form}")
      endif()
    endif()
  endforeach()
endfunction()
