# The overlay script that the dev server embeds. With Node and the widget's packages installed
# (widget/install.sh), esbuild bundles it from widget/src into the build folder; without them the
# committed widget/dist/overlay.js stands in, which the widget.check-bundle test keeps equal to
# what the sources build. Sets TARVIC_OVERLAY_JS; include it where the embedding target lives.
set(widget_dir "${PROJECT_SOURCE_DIR}/widget")
find_program(TARVIC_NODE node)
if(TARVIC_NODE AND EXISTS "${widget_dir}/node_modules/esbuild/package.json")
    file(GLOB_RECURSE widget_sources CONFIGURE_DEPENDS "${widget_dir}/src/*.ts" "${widget_dir}/src/*.tsx")
    set(TARVIC_OVERLAY_JS "${CMAKE_BINARY_DIR}/widget/overlay.js")
    add_custom_command(
        OUTPUT "${TARVIC_OVERLAY_JS}"
        COMMAND "${TARVIC_NODE}" "${widget_dir}/scripts/build.mjs" --out "${TARVIC_OVERLAY_JS}"
        DEPENDS ${widget_sources} "${widget_dir}/scripts/build.mjs" "${widget_dir}/package-lock.json"
                "${widget_dir}/tsconfig.json"
        COMMENT "Bundling the overlay widget"
        VERBATIM)
else()
    set(TARVIC_OVERLAY_JS "${widget_dir}/dist/overlay.js")
    message(STATUS "Overlay widget: Node or its packages not found, embedding widget/dist/overlay.js")
endif()
