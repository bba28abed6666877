#!/usr/bin/env bash
# Changing artifacts: create, update and edit in every output form, with the field texts of their
# reports, validation refusals that leave the file alone, --force turning them into warnings, and
# targeted body edits.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/project_lib.sh"
source "$(dirname "$0")/artifact_lib.sh"

P="$E2E_ROOT/proj"
make_artifact_project "$P"
F="$P/artifacts/task/DEMO-abc123.md"
USER_RV=$'\e[38;2;255;128;0m[RV]\e[0m Ruz Vovirozu'

# new_id: the id of the artifact file that the last create added.
new_id() {
    comm -13 <(printf '%s\n' "$BEFORE" | sort) <(find "$P/artifacts" -name '*.md' | sort) |
        sed 's|.*/||; s|\.md$||'
}
snapshot() { BEFORE=$(find "$P/artifacts" -name '*.md'); }

# --- create ---
snapshot
run --project "$P" --non-interactive artifact create task --title "Write docs" status=todo \
    priority=3 tags=docs,web owner=u2 estimate=0.5 --body "Explain the login."
ID=$(new_id)
check "create: id from the alias" [ "${ID%-*}" = DEMO ] && [ ${#ID} -eq 11 ]
expect "create: human" 0 "✓ Created artifact $ID (task) — Write docs"$'\n'
text want <<EOT
---
id: $ID
type: task
title: Write docs
estimate: 0.5
owner: u2
priority: 3.0
status: todo
tags:
  - docs
  - web
---
# Write docs

Explain the login.
EOT
check "create: the file" [ "$(cat "$P/artifacts/task/$ID.md"; echo x)" = "${want%$'\n'}x" ]

# A list field given nothing is not written at creation.
snapshot
run --project "$P" --output raw artifact create task --title "Raw one" "tags= , " --body "x"
ID2=$(new_id)
expect "create: raw is human" 0 "✓ Created artifact $ID2 (task) — Raw one"$'\n'
check "create: no tags" test -z "$(grep tags "$P/artifacts/task/$ID2.md")"

# JSON answers with the stored artifact; a template without schema still splits depends_on.
snapshot
run --project "$P" --output json artifact create note --title "Json one" \
    "depends_on=DEMO-abc123, DEMO-def456" size=3 --body "Body"
ID3=$(new_id)
text want <<EOT
{
  "body": "# Json one\n\nBody",
  "fields": {
    "size": 3.0
  },
  "id": "$ID3",
  "title": "Json one",
  "type": "note",
  "url": "tarvic://$ID3"
}
EOT
expect "create: json" 0 "$want"
check "create: depends_on list" grep -qz $'depends_on:\n  - DEMO-abc123\n  - DEMO-def456\n' \
    "$P/artifacts/note/$ID3.md"

# Refusals create nothing.
snapshot
run --project "$P" --non-interactive artifact create task --title "Bad" priority=9 status=later
expect "create: schema refusal" 1 "" $'Error: Invalid field: Field \'priority\' must be at most 5\nField \'status\' must be one of: todo, done\n'
run --project "$P" artifact create bug --title "Bad" --body ""
expect "create: unknown template" 1 "" $'Error: Parse error: Parse error: Template \'bug\' not found\n'
run --project "$P" artifact create task --title "Bad" status
expect "create: no =" 1 "" $'Error: Invalid field: Expected key=value format, got \'status\'. Use key=value.\n'
run --project "$P" artifact create task --title "Bad" " =x"
expect "create: empty name" 1 "" $'Error: Invalid field: Field name cannot be empty.\n'
check "create: refusals wrote nothing" [ -z "$(new_id)" ]

# --- update ---
text want <<EOT
✓ Updated artifact DEMO-abc123
  · Status → Done
  · priority → 4
  · tags → a, b
  · owner → $USER_RV
  · Estimate (days) → 1.25
  · parent → (none)
EOT
run --project "$P" artifact update DEMO-abc123 status=done priority=4 "tags=a,,b" owner=u1 \
    estimate=1.25 parent=
expect "update: human report" 0 "$want"
text want <<'EOT'
---
id: DEMO-abc123
type: task
title: Fix login
estimate: 1.25
owner: u1-Ruz Vovirozu
parent: ""
priority: 4.0
status: done
tags:
  - a
  - b
---
# Fix login

Login fails when the password contains a space. The form trims the input and the server compares the raw value.

- [ ] reproduce
- [x] write a test
EOT
check "update: the file" [ "$(cat "$F"; echo x)" = "${want%$'\n'}x" ]

S=$'\e['
CLICOLOR_FORCE=1 run --project "$P" artifact update DEMO-abc123 tags=
expect "update: styled, cleared" 0 "${S}1;32m✓${S}0m Updated artifact ${S}1mDEMO-abc123${S}0m"$'\n'"  ${S}2m·${S}0m ${S}32mtags${S}0m → (cleared)"$'\n'
check "update: tags removed" test -z "$(grep tags "$F")"

# Body and fields: body first, then fields, one write; JSON gives two documents.
text want <<'EOT'
{
  "body_updated": true,
  "id": "DEMO-def456",
  "status": "ok"
}
{
  "id": "DEMO-def456",
  "status": "ok",
  "updated_fields": {
    "Status": "○ To do",
    "priority": "5"
  }
}
EOT
run --project "$P" --output json artifact update DEMO-def456 status=todo priority=5 --body "New plan."
expect "update: json body and fields" 0 "$want"
check "update: body replaced, heading kept" grep -qz -e $'---\n# Add logout\n\nNew plan.$' \
    "$P/artifacts/task/DEMO-def456.md"

run --project "$P" --output raw artifact update DEMO-def456 --body "# Renamed

Text"
expect "update: body only, raw" 0 $'✓ Updated body of artifact DEMO-def456\n'
check "update: heading renames" grep -q '^title: Renamed$' "$P/artifacts/task/DEMO-def456.md"

# Nothing to change and nobody to ask: the document is written back as it was, nothing printed.
cp "$F" "$E2E_ROOT/before"
run --project "$P" --non-interactive artifact update DEMO-abc123
expect "update: nothing" 0 ""
check "update: nothing changed" cmp -s "$F" "$E2E_ROOT/before"

# Refusals leave the file byte for byte as it was.
while IFS='|' read -r name args message; do
    # shellcheck disable=SC2086
    run --project "$P" artifact update DEMO-abc123 $args
    expect "update refused: $name" 1 "" "Error: ${message//\\n/$'\n'}"$'\n'
    check "update refused: $name: file unchanged" cmp -s "$F" "$E2E_ROOT/before"
done <<'EOT'
schema|priority=0 status=maybe|Invalid field: Field 'priority' must be at least 1\nField 'status' must be one of: todo, done
number|estimate=soon|Invalid field: Field 'estimate' must be a number
cycle|depends_on=DEMO-def456|Invalid field: Setting depends_on for 'DEMO-abc123' would create a dependency cycle: DEMO-abc123 → DEMO-def456 → DEMO-abc123
unknown user|owner=u9|Parse error: Parse error: User with uniqueId 'u9' does not exist in project
no equals|status|Invalid field: Expected key=value format, got 'status'. Use key=value.
EOT
run --project "$P" artifact update DEMO-nope00 status=done
expect "update: missing" 1 "" $'Error: Artifact \'DEMO-nope00\' not found. Check the ID and try again.\n'

# --force writes, reports, and warns on standard error.
run --project "$P" artifact update DEMO-abc123 priority=0 status=maybe --force
expect "update: forced" 0 $'✓ Updated artifact DEMO-abc123\n  · priority → 0\n  · Status → maybe\n' \
    $'Warning: Field \'priority\' must be at least 1\nWarning: Field \'status\' must be one of: todo, done\n'
check "update: forced write" grep -q '^status: maybe$' "$F"

# --- edit ---
B="$P/artifacts/task/DEMO-def456.md"
printf -- '---\nid: DEMO-def456\ntype: task\ntitle: Add logout\n---\n# Add logout\n\naaa and aaa\n' >"$B"
cp "$B" "$E2E_ROOT/before"
run --project "$P" artifact edit DEMO-def456 --old a --new b
expect "edit: not unique" 1 "" $'Error: Edit error: old_string is not unique — found 7 occurrences. Provide more context or use replace_all.\n'
run --project "$P" artifact edit DEMO-def456 --old zzz --new b
expect "edit: not found" 1 "" $'Error: Edit error: old_string not found in artifact body.\n'
run --project "$P" artifact edit DEMO-nope00 --old "" --new b
expect "edit: empty old first" 1 "" $'Error: Edit error: old_string must not be empty.\n'
run --project "$P" artifact edit DEMO-nope00 --old a --new b
expect "edit: missing" 1 "" $'Error: Artifact \'DEMO-nope00\' not found. Check the ID and try again.\n'
check "edit: refusals unchanged" cmp -s "$B" "$E2E_ROOT/before"

run --project "$P" artifact edit DEMO-def456 --old "aaa and" --new "bb or"
expect "edit: unique" 0 $'✓ Edited body of artifact DEMO-def456 (1 replacement)\n'
run --project "$P" --output json artifact edit DEMO-def456 --old a --new xy --replace-all
expect "edit: replace all, json" 0 $'{\n  "body_edited": true,\n  "id": "DEMO-def456",\n  "replacements": 3,\n  "status": "ok"\n}\n'
text want <<'EOT'
---
id: DEMO-def456
type: task
title: Add logout
---
# Add logout

bb or xyxyxy
EOT
check "edit: the file" [ "$(cat "$B"; echo x)" = "${want%$'\n'}x" ]
run --project "$P" --output raw artifact edit DEMO-def456 --old " xyxyxy" --new ""
expect "edit: deletion, raw" 0 $'✓ Edited body of artifact DEMO-def456 (1 replacement)\n'

finish
