# The fixture project of the artifact end-to-end tests: typed templates, users and three
# artifacts with fixed ids, plus helpers for the rules and the artifact files.

# make_artifact_project DIR: writes the project.
make_artifact_project() {
    local p=$1
    mkdir -p "$p/templates" "$p/users" "$p/artifacts/task" "$p/artifacts/note"
    printf 'id: demo\nname: Demo Project\nalias: DEMO\n' >"$p/project.yaml"
    cat >"$p/templates/task.md" <<'EOT'
---
display:
  icon: bug
schema:
  status:
    type: text
    label: Status
    hints: [pinned]
    options:
      - value: todo
        label: To do
        display: {icon: circle}
      - value: done
        label: Done
  priority:
    type: number
    min: 1
    max: 5
  tags:
    type: text
    multiple: true
  owner:
    type: user
  parent:
    type: relationship
    template: task
  estimate:
    type: number
    label: Estimate (days)
---
A unit of work.
EOT
    printf -- '---\ndisplay:\n  color: "#00ff00"\n---\nFree-form notes.\n' >"$p/templates/note.md"
    printf -- '---\nuniqueId: u1\nname: Ruz Vovirozu\ndisplay:\n  color: "#ff8000"\n---\n' \
        >"$p/users/ruz.md"
    printf -- '---\nuniqueId: u2\nname: ada de lovelace\n---\n' >"$p/users/ada.md"
    cat >"$p/artifacts/task/DEMO-abc123.md" <<'EOT'
---
id: DEMO-abc123
type: task
title: Fix login
estimate: 2.5
owner: u1-Ruz Vovirozu
priority: 2.0
status: todo
tags:
  - auth
  - web
---
# Fix login

Login fails when the password contains a space. The form trims the input and the server compares the raw value.

- [ ] reproduce
- [x] write a test
EOT
    cat >"$p/artifacts/task/DEMO-def456.md" <<'EOT'
---
id: DEMO-def456
type: task
title: Add logout
depends_on:
  - DEMO-abc123
parent: DEMO-abc123
status: done
---
# Add logout

A logout button in the header.
EOT
    cat >"$p/artifacts/note/DEMO-ghi789.md" <<'EOT'
---
id: DEMO-ghi789
type: note
title: Meeting notes
status: [draft]
---
# Meeting notes

We talked about the login form, the logout button, the session cookie and how long a session should live before the server asks for the password again; nobody wanted to decide without numbers.
EOT
}

# The dimmed-free rule of 60 "─".
RULE=$(printf '─%.0s' {1..60})

# artifact_file DIR ID: the path of the artifact's file (any type directory).
artifact_file() { find "$1/artifacts" -name "$2.md" | head -n 1; }
