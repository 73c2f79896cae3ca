if(VINDREL_SANITIZE)
  add_compile_options(-fsanitize=${VINDREL_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${VINDREL_SANITIZE})
  # Tests that bound memory skip that check: the sanitizers hold freed memory back on purpose.
  add_compile_definitions(VINDREL_SANITIZED)
endif()
