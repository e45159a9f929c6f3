# velmora_embed(<target> <input> <symbol> <namespace>): compiles the input's bytes into the
# target as `extern const std::string_view <namespace>::<symbol>`.
function(velmora_embed target input symbol namespace)
  get_filename_component(name "${input}" NAME)
  set(output "${CMAKE_CURRENT_BINARY_DIR}/embedded/${name}.cpp")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DSYMBOL=${symbol}
            -DNAMESPACE=${namespace} -P ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
    DEPENDS "${input}" ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
    COMMENT "Embedding ${name}")
  target_sources(${target} PRIVATE "${output}")
endfunction()
