// The check from outside: the MCP TypeScript SDK's client against a running
// `quenlor ipc`, with the token of its runtime file. Not part of `make test`
// (it needs the SDK from the npm registry):
//   mkdir /tmp/sdk && cd /tmp/sdk && npm install @modelcontextprotocol/sdk
//   cp tests/uimcp/outside_check.mjs /tmp/sdk && node /tmp/sdk/outside_check.mjs "$QUENLOR_HOME/runtime/ui-mcp.json"
// (fetch cannot send a Host of its own: the Host rows are the transport tests'.)
import { readFileSync } from "node:fs";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { SSEClientTransport } from "@modelcontextprotocol/sdk/client/sse.js";
import { z } from "zod";

const runtime = JSON.parse(readFileSync(process.argv[2], "utf8"));
const auth = { Authorization: `Bearer ${runtime.token}` };
function transport(headers) {
  return new SSEClientTransport(new URL(runtime.sse_url), {
    requestInit: { headers },
    eventSourceInit: { fetch: (url, init) => fetch(url, { ...init, headers: { ...(init?.headers ?? {}), ...headers } }) },
  });
}
const client = new Client({ name: "outside-check", version: "1.0.0" });
await client.connect(transport(auth));
console.log("server", JSON.stringify(client.getServerVersion()));
try { await client.listTools(); console.log("listTools validated"); } catch (e) { console.log("listTools refused by the SDK's schema check:", String(e.message).slice(0, 120).replace(/\s+/g, " ")); }
const tools = await client.request({ method: "tools/list", params: {} }, z.any());
console.log("tools", tools.tools.map((t) => t.name).join(","));
console.log("register", JSON.stringify(await client.callTool({ name: "register_ui_action", arguments: { name: "open_chart", description: "Open a chart", parameters: [{ name: "symbol", paramType: "string", required: true }] } })));
console.log("list", (await client.callTool({ name: "list_ui_actions", arguments: {} })).content[0].text);
console.log("event", (await client.callTool({ name: "send_ag_ui_event", arguments: { event: { type: "TEXT_MESSAGE_CONTENT", message_id: "m", delta: "hi" } } })).content[0].text);
console.log("resources", JSON.stringify(await client.listResources()));
try { await client.readResource({ uri: "mem://none" }); } catch (e) { console.log("read", e.code, e.message); }
await client.close();
for (const [what, headers] of [["no token", {}], ["another token", { Authorization: "Bearer 00" }]]) {
  const c = new Client({ name: "outside-check", version: "1.0.0" });
  try { await c.connect(transport(headers)); console.log(what, "CONNECTED (wrong)"); } catch (e) { console.log(what, "refused:", String(e.message).slice(0, 80)); }
}
const origin = await fetch(runtime.sse_url, { headers: { ...auth, Origin: "http://evil.example" } });
console.log("foreign origin", origin.status, await origin.text());
