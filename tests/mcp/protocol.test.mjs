// The protocol side of `tarvic mcp serve`: the handshake, the tool list with its schemas, protocol
// errors as the official client sees them, and what only a raw peer can send.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { join } from "node:path";
import { McpError } from "@modelcontextprotocol/sdk/types.js";
import { INITIALIZE, INITIALIZED, call, cleanup, connect, makeHome, makeProject, rawServer } from "./harness.mjs";

const { root, env } = makeHome();
const project = join(root, "proj");
makeProject(project);
let session;

before(async () => {
    session = await connect(env, { project });
});
after(async () => {
    await session?.close();
    await cleanup(root);
});

const SORTED_TOOLS = [
    "action_create", "action_delete", "action_get", "action_list", "action_rename", "action_update",
    "artifact_body_edit", "artifact_comment_add", "artifact_comment_claim", "artifact_comment_list",
    "artifact_comment_reply", "artifact_comment_resolve", "artifact_commit", "artifact_create",
    "artifact_delete", "artifact_get", "artifact_pr_create", "artifact_search", "artifact_status",
    "artifact_sync", "artifact_update", "git_diff", "git_push", "git_rebase_abort",
    "git_rebase_continue", "git_status", "pipeline_create", "pipeline_delete", "pipeline_get",
    "pipeline_list", "pipeline_rename", "pipeline_update", "template_delete", "template_get",
    "template_list",
];
const SCHEMA = "https://json-schema.org/draft/2020-12/schema";
const bytes = (text) => Buffer.byteLength(text, "utf8");

test("initialize: server information, tools only, the instructions", () => {
    const { client } = session;
    assert.deepEqual(client.getServerVersion(), { name: "tarvic", version: "0.1.0" });
    assert.deepEqual(client.getServerCapabilities(), { tools: {} });
    const instructions = client.getInstructions();
    assert.equal(bytes(instructions), 1271);
    assert.ok(instructions.startsWith("Tarvic project management tools. Artifact tools: artifact_create /"));
    assert.ok(instructions.endsWith("Pass `repo_path` to override."));
    assert.equal(instructions.split("\u2014").length, 4);
});

test("tools/list: 35 tools sorted by name, in one page, with their schemas", async () => {
    const listed = await session.client.listTools();
    assert.equal(listed.nextCursor, undefined);
    assert.deepEqual(listed.tools.map((tool) => tool.name), SORTED_TOOLS);
    for (const tool of listed.tools) {
        assert.deepEqual(Object.keys(tool), ["name", "description", "inputSchema"], tool.name);
        assert.equal(tool.inputSchema.$schema, SCHEMA);
        assert.equal(tool.inputSchema.type, "object");
        assert.equal(tool.inputSchema.$defs, undefined);
    }
    const byName = Object.fromEntries(listed.tools.map((tool) => [tool.name, tool]));
    assert.deepEqual(byName.artifact_search.inputSchema, {
        $schema: SCHEMA,
        title: "ArtifactSearchParams",
        description: "Parameters for the `artifact_search` tool.",
        type: "object",
        properties: {
            query: {
                type: ["string", "null"],
                description: "Text to search for in artifact titles, body content, and IDs (case-insensitive).",
            },
            template_type: {
                type: ["string", "null"],
                description: 'Filter results to a specific artifact type (e.g. "feature", "task", "bug").',
            },
            field_filters: {
                type: ["object", "null"],
                additionalProperties: { type: "string" },
                description:
                    "Filter by field values. Keys are field names, values are expected values.\n" +
                    'All filters are AND-combined. Example: {"status": "Done", "priority": "High"}',
            },
            limit: {
                type: ["integer", "null"], format: "uint32", minimum: 0,
                description: "Maximum number of results to return. Defaults to 50.",
            },
            offset: {
                type: ["integer", "null"], format: "uint32", minimum: 0,
                description: "Number of results to skip before returning. Defaults to 0.",
            },
        },
    });
    assert.deepEqual(byName.artifact_body_edit.inputSchema.required, ["old_string", "new_string"]);
    assert.deepEqual(byName.artifact_body_edit.inputSchema.properties.replace_all.type, ["boolean", "null"]);
    assert.deepEqual(byName.artifact_create.inputSchema.required, ["template_type", "title"]);
    assert.deepEqual(byName.artifact_comment_claim.inputSchema.required, ["comment_id", "session_id"]);
    for (const name of ["template_list", "action_list", "pipeline_list"]) {
        assert.deepEqual(Object.keys(byName[name].inputSchema).sort(), ["$schema", "description", "title", "type"]);
    }
    const claim = byName.artifact_comment_claim.inputSchema.properties;
    assert.deepEqual([bytes(claim.session_id.description), bytes(claim.note.description)], [300, 947]);
    const git = ["artifact_commit", "git_status", "artifact_status", "git_diff", "git_rebase_continue",
        "git_rebase_abort", "artifact_sync", "git_push", "artifact_pr_create"];
    assert.deepEqual(git.map((name) => bytes(byName[name].description)),
        [263, 357, 469, 553, 418, 333, 503, 1066, 1104]);
    assert.equal(byName.artifact_get.description,
        "Get a full artifact by ID. Returns JSON with id, type, title, fields, and body.");
});

test("protocol errors reach the client as McpError codes", async () => {
    const { client } = session;
    const cases = [
        [{ name: "no_such_tool", arguments: {} }, "tool not found"],
        [{ name: "artifact_create", arguments: {} }, "failed to deserialize parameters: missing field `template_type`"],
        [{ name: "artifact_create", arguments: { template_type: "task", title: 5 } },
            "failed to deserialize parameters: invalid type: integer `5`, expected a string"],
        [{ name: "artifact_update", arguments: { fields: { priority: 3 } } },
            "failed to deserialize parameters: invalid type: integer `3`, expected a string"],
        [{ name: "artifact_search", arguments: { limit: -1 } },
            "failed to deserialize parameters: invalid value: integer `-1`, expected u32"],
        [{ name: "artifact_search", arguments: { limit: 4294967296 } },
            "failed to deserialize parameters: invalid value: integer `4294967296`, expected u32"],
        [{ name: "artifact_body_edit", arguments: { old_string: null, new_string: "" } },
            "failed to deserialize parameters: invalid type: unit value, expected a string"],
        [{ name: "artifact_body_edit", arguments: { old_string: "a", new_string: "b", replace_all: "yes" } },
            'failed to deserialize parameters: invalid type: string "yes", expected a boolean'],
    ];
    for (const [params, message] of cases) {
        await assert.rejects(client.callTool(params), (error) => {
            assert.ok(error instanceof McpError, params.name);
            assert.equal(error.code, -32602, params.name);
            assert.equal(error.message, `MCP error -32602: ${message}`);
            return true;
        });
    }
    await assert.rejects(client.request({ method: "prompts/get", params: { name: "x" } }, { parse: (x) => x }),
        (error) => error.code === -32601 && error.message === "MCP error -32601: prompts/get");
    // An unknown key is ignored, and a tool whose record has no fields takes any object.
    assert.equal((await call(client, "action_list", { extra: [1, 2] })).isError, false);
    assert.equal((await call(client, "artifact_get", { id: "DEMO-abc123", extra: 1 })).isError, false);
});

test("a raw peer: duplicate keys, ids of every type, bad lines, batches, concurrency, a 20 MB line", async () => {
    const server = rawServer(env, ["--project", project]);
    server.send(INITIALIZE, INITIALIZED);
    assert.match(await server.next(), /^\{"jsonrpc":"2.0","id":0,"result":\{"protocolVersion":"2025-06-18",/);
    const answers = [
        ['{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"action_get","arguments":{"name":"review","name":"x"}}}',
            '{"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"failed to deserialize parameters: duplicate field `name`"}}'],
        // JSON from JavaScript cannot keep the fraction of 50.0.
        ['{"jsonrpc":"2.0","id":13,"method":"tools/call","params":{"name":"artifact_search","arguments":{"offset":50.0}}}',
            '{"jsonrpc":"2.0","id":13,"error":{"code":-32602,"message":"failed to deserialize parameters: invalid type: floating point `50.0`, expected u32"}}'],
        ['{"jsonrpc":"2.0","id":"a\\"b","method":"ping"}', '{"jsonrpc":"2.0","id":"a\\"b","result":{}}'],
        ['{"jsonrpc":"2.0","id":-7,"method":"ping"}', '{"jsonrpc":"2.0","id":-7,"result":{}}'],
        ['{"jsonrpc":"2.0","id":18446744073709551615,"method":"ping"}',
            '{"jsonrpc":"2.0","id":18446744073709551615,"result":{}}'],
        ['{"jsonrpc":"2.0","id":1.5,"method":"ping"}',
            '{"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: id must be a string or an integer"}}'],
        ['{"jsonrpc":"2.0","id":true,"method":"ping"}',
            '{"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: id must be a string or an integer"}}'],
        ['{"jsonrpc":"2.0","id":null,"method":"ping"}',
            '{"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: id must be a string or an integer"}}'],
        ['{"jsonrpc":"2.0","id":[1],"method":"ping"}',
            '{"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: id must be a string or an integer"}}'],
        ['{"jsonrpc":"2.0","id":{},"method":"ping"}',
            '{"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: id must be a string or an integer"}}'],
        ['{"jsonrpc":"2.0","id":2,"id":3,"method":"ping"}',
            '{"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: duplicate field `id`"}}'],
        ['{"jsonrpc":"2.0","id":4,"method":"ping","method":"tools/list"}',
            '{"jsonrpc":"2.0","id":4,"error":{"code":-32600,"message":"Invalid Request: duplicate field `method`"}}'],
        ["not json", '{"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: expected ident at line 1 column 2"}}'],
        ['[{"jsonrpc":"2.0","id":5,"method":"ping"}]',
            '{"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: batches are not supported"}}'],
        ['{"jsonrpc":"1.0","id":6,"method":"ping"}',
            '{"jsonrpc":"2.0","id":6,"error":{"code":-32600,"message":"Invalid Request: jsonrpc must be \\"2.0\\""}}'],
        // A call without arguments reads them as an empty object.
        ['{"jsonrpc":"2.0","id":14,"method":"tools/call","params":{"name":"pipeline_list"}}',
            '{"jsonrpc":"2.0","id":14,"result":{"content":[{"type":"text","text":"[\\n  {\\n    \\"body\\": \\"\\",\\n    \\"display\\": null,\\n    \\"id\\": \\"standard\\",\\n    \\"load_error\\": null,\\n    \\"stages\\": [\\n      {\\n        \\"onEnter\\": [],\\n        \\"value\\": \\"Todo\\"\\n      },\\n      {\\n        \\"onEnter\\": [],\\n        \\"value\\": \\"Done\\"\\n      }\\n    ]\\n  }\\n]\\n"}],"isError":false}}'],
        ['{"jsonrpc":"2.0","id":7,"method":"resources/list"}', '{"jsonrpc":"2.0","id":7,"result":{"resources":[]}}'],
        ['{"jsonrpc":"2.0","id":8,"method":"logging/setLevel","params":{"level":"info"}}',
            '{"jsonrpc":"2.0","id":8,"error":{"code":-32601,"message":"logging/setLevel"}}'],
        ['{"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"action_list","task":{"ttl":1}}}',
            '{"jsonrpc":"2.0","id":9,"error":{"code":-32602,"message":"Tool does not support task-based invocation"}}'],
    ];
    for (const [line, answer] of answers) {
        server.send(line);
        assert.equal(await server.next(), answer, line);
    }
    // Two calls in one write: each answer carries its own id and its own result.
    server.send(
        '{"jsonrpc":"2.0","id":"search","method":"tools/call","params":{"name":"artifact_search","arguments":{"query":"login"}}}',
        '{"jsonrpc":"2.0","id":"get","method":"tools/call","params":{"name":"action_get","arguments":{"name":"review"}}}');
    const pair = [JSON.parse(await server.next()), JSON.parse(await server.next())];
    const byId = Object.fromEntries(pair.map((answer) => [answer.id, answer.result.content[0].text]));
    assert.deepEqual(Object.keys(byId).sort(), ["get", "search"]);
    assert.match(byId.search, /"id": "DEMO-abc123"/);
    assert.match(byId.get, /"name": "review"/);
    // A 20 MB line is read whole and answered; the server goes on.
    const padding = "x".repeat(20 * 1024 * 1024);
    server.send(`{"jsonrpc":"2.0","id":10,"method":"ping","params":{"_meta":{"pad":"${padding}"}}}`);
    assert.equal(await server.next(), '{"jsonrpc":"2.0","id":10,"result":{}}');
    server.send(`{"jsonrpc":"2.0","id":11,"method":"ping","params":${padding}`);
    assert.match(await server.next(), /^\{"jsonrpc":"2.0","id":null,"error":\{"code":-32700,/);
    // A call still running when the input ends is answered before the process exits.
    server.send('{"jsonrpc":"2.0","id":12,"method":"tools/call","params":{"name":"template_get","arguments":{"name":"task"}}}');
    const ended = await server.end();
    assert.equal(ended.code, 0);
    assert.equal(ended.stderr, "");
    assert.match(ended.stdout, /^\{"jsonrpc":"2.0","id":12,"result":\{"content":\[\{"type":"text","text":"\{\\n  \\"body\\": \\"A unit of work.\\"/);
});

test("end of input: before the handshake a start failure, after it an orderly end", async () => {
    const cases = [
        [[], 1, "Error: Parse error: Failed to start MCP server: connection closed: initialize request\n"],
        [[INITIALIZE], 1, "Error: Parse error: Failed to start MCP server: connection closed: initialized notification\n"],
        [[INITIALIZE, INITIALIZED], 0, ""],
    ];
    for (const [lines, code, stderr] of cases) {
        const server = rawServer(env, ["--project", project]);
        if (lines.length) server.send(...lines);
        const ended = await server.end();
        assert.deepEqual([ended.code, ended.stderr], [code, stderr], lines.join(" "));
    }
    // A client that stops reading: the answers fail with a closed pipe (no SIGPIPE), reported at
    // the end.
    const deaf = rawServer(env, ["--project", project]);
    deaf.closeOutput();
    deaf.send(INITIALIZE, INITIALIZED, '{"jsonrpc":"2.0","id":1,"method":"ping"}');
    const gone = await deaf.end();
    assert.deepEqual([gone.code, gone.stderr],
        [1, "Error: Parse error: MCP server error: failed to write to standard output: Broken pipe\n"]);
    // A request before initialize ends the start with its error.
    const early = rawServer(env, []);
    early.send('{"jsonrpc":"2.0","id":1,"method":"tools/list"}');
    assert.equal(await early.next(),
        '{"jsonrpc":"2.0","id":1,"error":{"code":-32600,"message":"Invalid Request: expected initialize request"}}');
    const ended = await early.end();
    assert.deepEqual([ended.code, ended.stderr],
        [1, "Error: Parse error: Failed to start MCP server: expected initialize request, got request `tools/list`\n"]);
});
