// The page of zeroset serve: reads the file only to show it and to offer its
// columns; the search and every check of the input are the server's, which
// reads the text as the zeroset command does.
"use strict";

const $ = (id) => document.getElementById(id);
const amountPattern = /^[+-]?\d+(\.\d+)?$/;
const fields = ["csv", "column", "label", "target", "decimals", "limit", "fewest", "general"];

// The text of the input and its records, each with the line it starts on,
// its raw text and its line ending, so that the marked file is the input
// with one column more and nothing else changed.
let input = { name: "", text: "", kind: "csv", delimiter: ",", records: [] };
let lastAnswer = null;
let following = null;

function splitRecords(text, delimiter) {
  const records = [];
  let i = text.startsWith("\ufeff") ? 1 : 0;
  let line = 1;
  while (i < text.length) {
    const start = i;
    const startLine = line;
    const cells = [];
    let cell = "";
    let quoted = false;
    let end = -1;
    for (; i < text.length; i++) {
      const c = text[i];
      if (quoted) {
        if (c === '"' && text[i + 1] === '"') { cell += '"'; i++; }
        else if (c === '"') quoted = false;
        else { if (c === "\n") line++; cell += c; }
      } else if (c === '"') quoted = true;
      else if (c === delimiter) { cells.push(cell); cell = ""; }
      else if (c === "\n" || (c === "\r" && text[i + 1] === "\n")) { end = i; break; }
      else cell += c;
    }
    cells.push(cell);
    const stop = end < 0 ? text.length : end;
    const ending = end < 0 ? "" : (text[end] === "\r" ? "\r\n" : "\n");
    i = stop + ending.length;
    line++;
    if (text.slice(start, stop).trim() !== "") {
      records.push({ line: startLine, raw: text.slice(start, stop), ending, cells });
    }
  }
  return records;
}

function readInput(name, text) {
  const firstLine = text.replace(/^\ufeff/, "").split(/\r?\n/, 1)[0] || "";
  const lines = text.split(/\r?\n/).map((l) => l.trim()).filter((l) => l !== "" && !l.startsWith("#"));
  const plain = lines.length > 0 && lines.every((l) => amountPattern.test(l.split("#")[0].trim()));
  const delimiter = /\.tsv$/i.test(name) || (firstLine.includes("\t") && !firstLine.includes(",")) ? "\t" : ",";
  input = { name, text, kind: plain ? "values" : "csv", delimiter, records: splitRecords(text, delimiter) };
  offerColumns();
  showTable(null);
}

function offerColumns() {
  const column = $("column");
  const label = $("label");
  column.replaceChildren();
  label.replaceChildren(new Option("(none)", ""));
  if (input.kind === "values" || input.records.length === 0) {
    column.append(new Option("(one amount per line)", ""));
    column.disabled = true;
    label.disabled = true;
    detectDecimals(input.records.map((r) => r.cells[0]));
    return;
  }
  column.disabled = false;
  label.disabled = false;
  const header = input.records[0].cells;
  const rows = input.records.slice(1);
  let amount = -1;
  header.forEach((name, k) => {
    column.append(new Option(name, name));
    label.append(new Option(name, name));
    const cells = rows.map((r) => (r.cells[k] || "").trim()).filter((c) => c !== "");
    if (cells.length > 0 && cells.every((c) => amountPattern.test(c))) amount = k;
  });
  if (amount >= 0) column.selectedIndex = amount;
  // The first column that is not the amount and not all numbers: what people
  // name their rows by, usually.
  const named = header.findIndex((_, k) => k !== amount && rows.some((r) => !amountPattern.test((r.cells[k] || "").trim())) && !/date/i.test(header[k]));
  if (named >= 0) label.selectedIndex = named + 1;
  columnChanged();
}

function columnChanged() {
  if (input.kind !== "csv" || input.records.length === 0) return;
  const k = input.records[0].cells.indexOf($("column").value);
  detectDecimals(input.records.slice(1).map((r) => (r.cells[k] || "").trim()));
  showTable(lastAnswer);
}

function detectDecimals(cells) {
  let most = 0;
  for (const c of cells) {
    const m = /\.(\d+)$/.exec((c || "").trim());
    if (m) most = Math.max(most, m[1].length);
  }
  $("decimals").value = String(most);
  $("decimals-note").textContent = cells.length ? `Detected: ${most} after the point.` : "";
}

function clearErrors() {
  for (const f of fields) {
    const e = $(`${f}-error`);
    if (e) e.textContent = "";
  }
  for (const el of document.querySelectorAll("[aria-invalid]")) el.removeAttribute("aria-invalid");
}

function showError(field, message) {
  const known = { values: "csv", max_rows: "fewest", time_limit: "general" };
  const f = fields.includes(field) ? field : known[field] || "general";
  $(`${f}-error`).textContent = message;
  const control = { csv: "paste", fewest: "order", general: "find" }[f] || f;
  if (control !== "find") $(control).setAttribute("aria-invalid", "true");
  $(control).focus();
}

function request() {
  const body = {
    target: $("target").value.trim(),
    decimals: Number($("decimals").value),
    limit: Number($("limit").value),
    fewest: document.querySelector('input[name="order"]:checked').value === "fewest",
  };
  if (input.kind === "values") {
    body.values = input.records.map((r) => r.cells[0].split("#")[0].trim());
  } else {
    body.csv = input.text;
    if ($("column").value) body.column = $("column").value;
    if ($("label").value) body.label = [$("label").value];
  }
  return body;
}

async function api(method, path, body) {
  const init = { method, headers: {} };
  if (body !== undefined) {
    init.headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(body);
  }
  const response = await fetch(path, init);
  return { status: response.status, body: await response.json() };
}

async function find(event) {
  event.preventDefault();
  clearErrors();
  if (input.text.trim() === "") {
    showError("csv", "Drop or choose a file, or paste rows, first.");
    return;
  }
  $("find").disabled = true;
  $("result").hidden = true;
  try {
    const started = await api("POST", "/api/searches", request());
    if (started.status === 429) {
      showError("general", started.body.error);
      return;
    }
    if (started.status !== 202) {
      showError(started.body.field, started.body.error);
      return;
    }
    following = started.body.id;
    $("running").hidden = false;
    $("progress").value = 0;
    $("time-left").textContent = "";
    let state = started.body;
    while (state.state === "running") {
      await new Promise((r) => setTimeout(r, 200));
      state = (await api("GET", `/api/searches/${following}`)).body;
      $("progress").value = state.fraction;
      $("time-left").textContent = state.seconds_left == null ? `${state.seconds.toFixed(1)} s`
        : `${Math.round(state.fraction * 100)} %, about ${formatSeconds(state.seconds_left)} left`;
    }
    if (state.status !== 200) showError(state.field, state.error);
    else showAnswer(state);
  } catch (e) {
    showError("general", `The server did not answer: ${e.message}`);
  } finally {
    following = null;
    $("running").hidden = true;
    $("find").disabled = false;
  }
}

function formatSeconds(s) {
  if (s < 90) return `${Math.ceil(s)} s`;
  if (s < 5400) return `${Math.round(s / 60)} min`;
  return `${(s / 3600).toFixed(1)} h`;
}

async function stop() {
  if (following) await api("DELETE", `/api/searches/${following}`);
}

function showAnswer(state) {
  const a = state.answer;
  lastAnswer = a;
  const found = a.subsets.length > 0;
  const verdict = {
    found: "These rows add up to the target.",
    none: "No subset of the rows adds up to the target.",
    stopped: found ? "Stopped: these rows add up, but a smaller subset was not ruled out." : "Stopped before an answer was found.",
  }[a.status];
  $("verdict").textContent = state.stopped_by && a.status === "stopped" ? `${verdict} (${state.stopped_by})` : verdict;
  $("sum").textContent = found ? `Sum of the marked rows: ${a.subsets[0].sum_text} (target ${a.target_text}), ${a.subsets[0].rows.length} row(s).` : "";
  // The answer says what the command's text says of another subset; the page
  // words it, and says nothing where the text says nothing.
  const another = a.another;
  const only = a.subsets.length === 1 ? "No other subset adds up: this is the only one."
    : "No other subset adds up: these are the only ones.";
  $("another").textContent = {
    another: "Another subset also adds up.",
    only,
    cut_short: "Whether another subset also adds up was checked only in part (see below).",
    not_checked: `Whether another subset also adds up was not checked: ${another.why_not}.`,
  }[another.said] || "";
  $("proof").textContent = state.text;
  $("download").hidden = !found;
  $("result").hidden = false;
  showTable(a);
  $("verdict").focus();
}

// The subset numbers (1-based) of each input line, from the answer.
function matches(answer) {
  const byLine = new Map();
  (answer ? answer.subsets : []).forEach((s, k) => {
    for (const row of s.rows) byLine.set(row.line, [...(byLine.get(row.line) || []), k + 1]);
  });
  return byLine;
}

function showTable(answer) {
  const table = $("table");
  for (const el of [...table.children]) if (el.tagName !== "CAPTION") el.remove();
  if (input.records.length === 0) {
    $("table-section").hidden = true;
    return;
  }
  const byLine = matches(answer);
  const csv = input.kind === "csv";
  const header = csv ? input.records[0].cells : ["amount"];
  const amount = csv ? header.indexOf($("column").value) : 0;
  const head = table.createTHead().insertRow();
  for (const name of ["line", "match", ...header]) {
    const th = document.createElement("th");
    th.scope = "col";
    th.textContent = name;
    head.append(th);
  }
  const body = table.createTBody();
  for (const r of csv ? input.records.slice(1) : input.records) {
    const tr = body.insertRow();
    const marks = byLine.get(r.line);
    if (marks && marks.includes(1)) tr.className = "match";
    tr.insertCell().textContent = String(r.line);
    tr.insertCell().textContent = marks ? `✓ ${marks.join(", ")}` : "";
    r.cells.forEach((c, k) => {
      const td = tr.insertCell();
      td.textContent = c;
      if (k === amount) td.className = "amount";
    });
  }
  $("table-section").hidden = false;
}

// The input with a column "match" added: the numbers of the subsets that
// each row is in, empty for the others.
function download() {
  const byLine = matches(lastAnswer);
  const d = input.delimiter;
  const quote = (t) => (/[",\t\r\n]/.test(t) ? `"${t.replaceAll('"', '""')}"` : t);
  let out;
  if (input.kind === "csv") {
    out = input.records.map((r, k) => r.raw + d + (k === 0 ? "match" : quote((byLine.get(r.line) || []).join(" "))) + (r.ending || "\n")).join("");
  } else {
    out = "amount,match\n" + input.records.map((r) => `${quote(r.cells[0].trim())},${(byLine.get(r.line) || []).join(" ")}\n`).join("");
  }
  const link = document.createElement("a");
  link.href = URL.createObjectURL(new Blob([out], { type: "text/csv" }));
  const base = (input.name || "rows").replace(/\.[^.]*$/, "");
  link.download = `${base}-marked${input.delimiter === "\t" ? ".tsv" : ".csv"}`;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
}

function loadFile(file) {
  clearErrors();
  const reader = new FileReader();
  reader.onload = () => {
    $("paste").value = "";
    $("file-name").textContent = `${file.name}: ${file.size} bytes`;
    lastAnswer = null;
    $("result").hidden = true;
    readInput(file.name, reader.result);
  };
  reader.onerror = () => showError("csv", `${file.name}: cannot be read`);
  reader.readAsText(file);
}

async function showLimits() {
  try {
    const l = (await api("GET", "/api/limits")).body;
    $("limits").textContent = `This server takes up to ${l.max_values} values and ${Math.round(l.max_body / 1048576)} MiB a file, runs ${l.searches} searches at once, each for at most ${l.time_limit} s.`;
  } catch (e) {
    $("limits").textContent = "";
  }
}

function start() {
  const drop = $("drop");
  drop.addEventListener("dragover", (e) => { e.preventDefault(); drop.classList.add("over"); });
  drop.addEventListener("dragleave", () => drop.classList.remove("over"));
  drop.addEventListener("drop", (e) => {
    e.preventDefault();
    drop.classList.remove("over");
    if (e.dataTransfer.files.length) loadFile(e.dataTransfer.files[0]);
  });
  $("file").addEventListener("change", (e) => { if (e.target.files.length) loadFile(e.target.files[0]); });
  $("paste").addEventListener("input", () => {
    $("file-name").textContent = "";
    lastAnswer = null;
    $("result").hidden = true;
    readInput("pasted", $("paste").value);
  });
  $("column").addEventListener("change", columnChanged);
  $("question").addEventListener("submit", find);
  $("stop").addEventListener("click", stop);
  $("download").addEventListener("click", download);
  showLimits();
}

start();
