// Damage done to a loose object file as a crash, a full disk or a careless writer leaves it, the
// reason the error then gives, and a tool call bounded in time, for the tests of damaged objects.
import { deflateSync, inflateSync } from "node:zlib";
import { call } from "./harness.mjs";

// Far more than a call takes, even under the sanitizers; a call that spins never answers.
export const LIMIT_MS = 30000;

// Each damage: what it makes of an object file's bytes, and what the error says of it.
export const damages = {
    truncated: {
        reason: "its stream ends early",
        made: (bytes) => bytes.subarray(0, bytes.length >> 1),
    },
    flipped: {
        reason: "its stream is corrupt",
        made: (bytes) => {
            const flipped = Buffer.from(bytes);
            flipped[flipped.length - 1] ^= 1; // the stream's own checksum
            return flipped;
        },
    },
    fewer: {
        reason: "it holds more bytes than its header claims",
        made: (bytes) => {
            const inflated = inflateSync(bytes);
            const space = inflated.indexOf(0x20);
            const nul = inflated.indexOf(0);
            const size = Number(inflated.subarray(space + 1, nul).toString()) - 1;
            return deflateSync(Buffer.concat([
                inflated.subarray(0, space + 1), Buffer.from(String(size)), inflated.subarray(nul),
            ]));
        },
    },
};

// The call's answer, or a failure once the limit has passed.
export async function timedCall(session, name, args) {
    let timer;
    const limit = new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error(`${name} still running after ${LIMIT_MS} ms`)), LIMIT_MS);
    });
    try {
        return await Promise.race([call(session.client, name, args), limit]);
    } finally {
        clearTimeout(timer);
    }
}
