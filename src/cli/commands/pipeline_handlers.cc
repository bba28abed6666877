// Pipeline handlers over the ProjectProvider interface.
#include "cli/commands/pipeline_handlers.h"

#include "cli/commands/record_steps.h"
#include "cli/display/pipeline.h"
#include "cli/record_reports.h"
#include "core/provider.h"

namespace tarvic::cli::commands::pipeline {
namespace {

// Serves the pipeline operations by id: each handler checks its preconditions, calls the store and
// renders the result in the chosen format. A shared lookup supplies the pipeline or a not-found
// error to get, update, delete and rename, while create and rename also guard against an id
// already taken. Errors return early, so nothing is written to the store once an earlier step has
// failed.
Result<Pipeline, CliError> existing(std::string_view id, const ProjectProvider& store) {
    std::optional<Pipeline> pipeline = store.get_pipeline(id);
    if (!pipeline) return err(CliError::pipeline_not_found(std::string(id)));
    return std::move(*pipeline);
}

}  // namespace

HandlerResult handle_get(std::string_view id, OutputFormat format, const ProjectProvider& store) {
    const Pipeline pipeline = TRY(existing(id, store));
    return display::pipeline::render_get(pipeline, format);
}

HandlerResult handle_list(OutputFormat format, const ProjectProvider& store) {
    return display::pipeline::render_list(store.list_pipelines(), format);
}

HandlerResult handle_create(std::string_view id, const std::optional<std::string>& content,
                            bool interactive, OutputFormat format, const ProjectProvider& store) {
    // Looks for a parsed pipeline and for a bare file, because overwriting either would lose what
    // is stored under that id.
    if (store.get_pipeline(id) || store.record_file_exists(RecordKind::Pipeline, id)) {
        return err(CliError::pipeline_already_exists(std::string(id)));
    }
    // Comes after the clash test, so an id that is both taken and malformed is reported as already
    // existing.
    TRY(check_record_name(id));
    const std::string text =
        TRY(content_to_store(content, interactive, PIPELINE_SKELETON, Unchanged::TrimmedEqual));
    TRY(create_record(store, RecordKind::Pipeline, id, text));
    return output::render_pipeline_create_success(id, format);
}

HandlerResult handle_update(std::string_view id, const std::optional<std::string>& content,
                            bool interactive, OutputFormat format, const ProjectProvider& store) {
    // Held until the content step, which receives the current text together with ByteEqual; create
    // passes the skeleton with TrimmedEqual instead.
    const Pipeline pipeline = TRY(existing(id, store));
    const std::string text =
        TRY(content_to_store(content, interactive, pipeline.content, Unchanged::ByteEqual));
    TRY_MAP(store.save_pipeline_raw(id, text), CliError::parse);
    return output::render_pipeline_update_success(id, format);
}

HandlerResult handle_delete(std::string_view id, OutputFormat format,
                            const ProjectProvider& store) {
    // Gives an absent id the not-found error before the store is asked to delete anything.
    TRY(existing(id, store));
    TRY_MAP(store.delete_pipeline(id), CliError::parse);
    return output::render_pipeline_delete_success(id, format);
}

HandlerResult handle_rename(std::string_view old_id, std::string_view new_id, OutputFormat format,
                            const ProjectProvider& store) {
    // The source is checked first, so when the old id is missing and the new one is taken, the
    // error is about the old id.
    TRY(existing(old_id, store));
    // Ids that differ only in case, or not at all, go straight to the store without a clash test,
    // as "ci" to "CI" would.
    if (differs_beyond_case(old_id, new_id) && store.get_pipeline(new_id)) {
        return err(CliError::pipeline_already_exists(std::string(new_id)));
    }
    TRY_MAP(store.rename_pipeline(old_id, new_id), CliError::parse);
    return output::render_pipeline_rename_success(old_id, new_id, format);
}

}  // namespace tarvic::cli::commands::pipeline
