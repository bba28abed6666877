# Sourced by the start-up scripts: a sandbox for tarvic under $work (no home, data or state folder
# of the user's is read or written) and the small project they run on, in $project: three
# artifacts of one template. The per-user database is made by the first command that needs it.
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_STATE_HOME="$work/state"
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" NO_COLOR=1
export GIT_CONFIG_NOSYSTEM=1
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"

project=$work/project
mkdir -p "$project/templates" "$project/artifacts/task"
printf 'id: demo\nname: Demo\nalias: DEMO\n' >"$project/project.yaml"
printf -- '---\nschema:\n  status:\n    type: text\n  priority:\n    type: number\n---\nA unit of work.\n' \
    >"$project/templates/task.md"
for id in abc123 def456 ghi789; do
    printf -- '---\nid: DEMO-%s\ntype: task\ntitle: Task %s\npriority: 2.0\nstatus: todo\n---\n# Task %s\n\nSome words of body text.\n' \
        "$id" "$id" "$id" >"$project/artifacts/task/DEMO-$id.md"
done
