// The page of zeroset serve: it sends the file's bytes to the server, which
// reads them as the zeroset command reads a file (every format it reads) and
// sends back the table to show; a search sends the same bytes and options,
// so that what is searched is what was shown.
"use strict";

const $ = (id) => document.getElementById(id);
const fields = ["file", "column", "second-column", "label", "target", "decimals", "limit", "fewest", "max-rows",
  "count", "general", "sheet", "encoding", "header-row", "currency", "debit", "credit", "sign-column", "keep-totals", "strict",
  "stored-values"];
// The controls of how the file is read: each has the id of the server's
// field, its "_" written "-", as it has the command option's name.
const readingTexts = ["sheet", "encoding", "currency"];
const readingFlags = ["keep-totals", "strict", "stored-values"];
const sideColumns = ["debit", "credit", "sign-column"];

// The file as sent ({name, base64}) and the table that the server read of it;
// the file alone, when the server read no table of it with the options given.
let input = null;
let sent = null;
let lastAnswer = null;
let following = null;
let limits = null;
let reads = 0; // the reads asked for: the answer to an older one is not shown

function toBase64(bytes) {
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

async function api(method, path, body) {
  const init = { method, headers: {} };
  if (body !== undefined) {
    init.headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(body);
  }
  const response = await fetch(path, init);
  const json = (response.headers.get("Content-Type") || "").startsWith("application/json");
  return { status: response.status, body: json ? await response.json() : await response.blob() };
}

// What a request says of reading the file: the same in a read and a search;
// with a second amount column chosen, both columns (`one`: the first alone).
function readingOptions(one = false) {
  const options = {};
  // Debit and credit columns name the amounts instead of the amount column.
  const sides = $("debit").value || $("credit").value;
  if ($("column").value && !sides) {
    const second = one ? "" : $("second-column").value;
    options.column = second ? [$("column").value, second] : $("column").value;
  }
  if ($("label").value) options.label = [$("label").value];
  if ($("decimals").value.trim() !== "") options.decimals = Number($("decimals").value);
  for (const id of readingTexts) if ($(id).value.trim() !== "") options[id] = $(id).value.trim();
  if ($("header-row").value.trim() !== "") options.header_row = Number($("header-row").value);
  for (const id of sideColumns) if ($(id).value) options[id.replace("-", "_")] = $(id).value;
  for (const id of readingFlags) if ($(id).checked) options[id.replace("-", "_")] = true;
  return options;
}

function resetReading() {
  for (const id of [...readingTexts, "header-row"]) $(id).value = "";
  for (const id of readingFlags) $(id).checked = false;
  for (const id of sideColumns) $(id).replaceChildren();
}

function tooLarge(file) {
  // Base64 takes 4 bytes for 3, and the request's options a little more.
  return limits && (file.base64.length + 4096 > limits.max_body);
}

// Reads the file on the server: the table, its value column, how the amounts read.
async function readFile(file, options) {
  const read = ++reads;
  const answer = await api("POST", "/api/read", { file, ...options });
  if (read !== reads) return null;
  return answer;
}

async function useFile(file, options = {}) {
  clearErrors();
  if (tooLarge(file)) {
    showError("file", `This file is larger than this server takes: at most ${formatBytes(limits.max_body * 3 / 4)}.`);
    return;
  }
  const answer = await readFile(file, options);
  if (answer) showRead(file, answer);
}

// keep: the choices of columns beside the amounts stay where the table still has them.
function showRead(file, answer, keep = false) {
  const ok = answer.status === 200;
  const table = ok ? answer.body : answer.body.table;
  sent = file;
  input = table ? { file, table } : null;
  lastAnswer = null;
  $("result").hidden = true;
  showReading(ok ? answer.body.said : "");
  offerColumns(keep);
  showTable(null);
  if (ok) return;
  if (table && !table.column && table.format !== "plain") {
    showError("column", "No column reads as amounts throughout: choose the column of the amounts.");
  } else {
    showError(answer.status === 413 && !answer.body.field ? "file" : answer.body.field, answer.body.error);
  }
}

function columnNames(table) {
  if (table.header) return table.header.fields;
  const width = table.rows.reduce((most, r) => Math.max(most, r.fields.length), 1);
  return table.format === "plain" ? ["amount"] : Array.from({ length: width }, (_, k) => `column ${k + 1}`);
}

function offerColumns(keep) {
  offerLedgerSides();
  const column = $("column");
  const label = $("label");
  const others = [label, $("second-column"), ...sideColumns.map($)];
  const kept = new Map(others.map((s) => [s, keep ? s.value : ""]));
  column.replaceChildren();
  for (const s of others) s.replaceChildren(new Option("(none)", ""));
  if (!input || input.table.format === "plain") {
    column.append(new Option("(one amount per line)", ""));
    for (const s of [column, ...others]) s.disabled = true;
    return;
  }
  for (const s of others) s.disabled = false;
  const names = columnNames(input.table);
  names.forEach((name, k) => {
    for (const s of [column, ...others]) s.append(new Option(name, String(k + 1)));
  });
  if (input.table.column) column.value = String(input.table.column);
  else column.selectedIndex = -1;
  if (keep) {
    for (const [s, value] of kept) if ([...s.options].some((o) => o.value === value)) s.value = value;
  }
  // Debit and credit columns, once chosen, are the amounts.
  column.disabled = Boolean($("debit").value || $("credit").value);
  if (keep) return;
  // The first column that is not the amount and holds some text that is no
  // number: what people name their rows by, usually.
  const amount = input.table.column ? input.table.column - 1 : -1;
  const named = names.findIndex((name, k) => k !== amount && !/date|datum/i.test(name) &&
    input.table.rows.some((r) => /[^\d\s.,+-]/.test(r.fields[k] || "")));
  if (named >= 0) label.selectedIndex = named + 1;
}

async function columnChanged() {
  if (!input) return;
  const answer = await readFile(input.file, readingOptions());
  if (!answer) return;
  clearErrors();
  const ok = answer.status === 200;
  if (ok || answer.body.table) input.table = ok ? answer.body : answer.body.table;
  showReading(ok ? answer.body.said : "");
  lastAnswer = null;
  $("result").hidden = true;
  showTable(null);
  if (!ok) showError(answer.body.field === "file" ? "column" : answer.body.field, answer.body.error);
}

// A control of how the file is read, changed: the file read anew with it. A
// sheet, an encoding or a header row of its own gives other columns, chosen
// anew; the other controls keep them.
async function readingChanged(event) {
  if (!sent) return;
  clearErrors();
  const anew = ["sheet", "encoding", "header-row"].includes(event.target.id);
  if (anew) {
    $("column").selectedIndex = -1;
    for (const id of sideColumns) $(id).value = "";
  }
  const answer = await readFile(sent, readingOptions());
  if (answer) showRead(sent, answer, !anew);
}

// The name that the page shows for a control: its label's text.
function controlName(id) {
  const control = $(id);
  const label = control && (document.querySelector(`label[for="${id}"]`) || control.closest("label"));
  return label ? label.textContent.trim() : null;
}

// The reader's text names the command's options; the page names its
// controls, and opens the reading controls where the text names one.
function pageWords(text) {
  return text.replace(/--([a-z][a-z-]*)(?: (\d+|"[^"]*"|[A-Z\u20ac$\u00a3\u00a5][^\s:;,)]+))?/g, (option, id, value) => {
    const name = controlName(id);
    if (!name) return option;
    if ($("reading-options").contains($(id))) $("reading-options").open = true;
    return value ? `\u201c${name}\u201d set to ${value}` : `\u201c${name}\u201d`;
  });
}

function showReading(said) {
  $("reading").textContent = pageWords(said);
}

function clearErrors() {
  for (const f of fields) {
    const e = $(`${f}-error`);
    if (e) e.textContent = "";
  }
  for (const el of document.querySelectorAll("[aria-invalid]")) el.removeAttribute("aria-invalid");
}

// A message of the server beside the field it concerns: the command's name
// of that field, and the option that sets a limit of the server, left out.
function pageMessage(message) {
  return pageWords(message.replace(/^--[a-z-]+: /, "").replace(/ \(zeroset serve --[a-z-]+\)/g, ""));
}

function showError(field, message) {
  const known = { values: "file", csv: "file", time_limit: "general", subsets: "general" };
  const named = (field || "").replace(/_/g, "-");
  const f = fields.includes(named) ? named : known[field] || "general";
  $(`${f}-error`).textContent = pageMessage(message);
  const control = { file: "paste", fewest: "order", general: "find" }[f] || f;
  if ($("reading-options").contains($(control))) $("reading-options").open = true;
  if (control !== "find") $(control).setAttribute("aria-invalid", "true");
  $(control).focus();
}

function fewest() {
  return document.querySelector('input[name="order"]:checked').value === "fewest";
}

function request() {
  const body = {
    file: input.file,
    ...readingOptions(),
    target: $("target").value.trim(),
    limit: Number($("limit").value),
    fewest: fewest(),
    count: $("count").checked,
  };
  if (body.fewest && $("max-rows").value.trim() !== "") body.max_rows = Number($("max-rows").value);
  return body;
}

async function find(event) {
  event.preventDefault();
  clearErrors();
  if (!input) {
    showError("file", "Drop or choose a file, or paste rows, first.");
    return;
  }
  $("find").disabled = true;
  // The marks of the last answer go while this search runs.
  lastAnswer = null;
  $("result").hidden = true;
  showTable(null);
  try {
    const state = await followSearch("/api/searches", request(), showError,
      (s) => s.seconds_left == null ? `${s.seconds.toFixed(1)} s`
        : `${Math.round(s.fraction * 100)} %, about ${formatSeconds(s.seconds_left)} left`);
    if (!state) return;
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

// Starts a search that the server follows, shows its progress by
// progressText(state) until it ends, and gives its last state; null when the
// server did not start it, whose refusal refused(field, message) has shown.
async function followSearch(path, body, refused, progressText) {
  const started = await api("POST", path, body);
  if (started.status === 429) {
    refused(null, "The server is running as many searches as it takes; try again in a moment.");
    return null;
  }
  if (started.status !== 202) {
    refused(started.body.field, started.body.error);
    return null;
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
    $("time-left").textContent = progressText(state);
  }
  return state;
}

function formatSeconds(s) {
  if (s < 90) return `${Math.ceil(s)} s`;
  if (s < 5400) return `${Math.round(s / 60)} min`;
  return `${(s / 3600).toFixed(1)} h`;
}

function formatBytes(b) {
  return b >= 1048576 ? `${(b / 1048576).toFixed(1)} MiB` : `${Math.round(b / 1024)} KiB`;
}

async function stop() {
  if (following) await api("DELETE", `/api/searches/${following}`);
}

// The command's text says what to type next on a command line; the page
// says what to do on the page instead.
function pageText(text) {
  return text
    .replace(/; --limit (\d+) shows it\)/g, ")")
    .replace(/ \(--limit (\d+) or --count would check\)/g,
      " (set \u201cHow many answers\u201d to $1, or count every subset, to check)")
    .replace(/ To go on, raise it \(--memory\) and add: --resume-from \S+/g, "")
    .split("\n")
    .filter((line) => !/^To (continue|finish)\b/.test(line))
    .map(pageWords)
    .join("\n");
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
  // Amounts as the input writes them: with its decimal mark.
  const amount = (text) => (a.decimal_mark === "," ? text.replace(".", ",") : text);
  const sums = found && a.subsets[0].sums_text
    ? `Sums of the marked rows: ${a.subsets[0].sums_text.map(amount).join(" and ")} (targets ${a.targets_text.map(amount).join(" and ")})`
    : found ? `Sum of the marked rows: ${amount(a.subsets[0].sum_text)} (target ${amount(a.target_text)})` : "";
  $("sum").textContent = found ? `${sums}, ${a.subsets[0].rows.length} row(s).` : "";
  $("counted").textContent = a.count == null ? ""
    : `${a.count === 1 ? "1 subset adds" : `${a.count} subsets add`} up to the target` +
      (a.order === "fewest" && a.counted_sizes ? `, each of ${a.counted_sizes.least} row(s), the fewest.` : " in all.");
  // The answer says what the command's text says of another subset; the page
  // words it, and says nothing where the text says nothing.
  const another = a.another;
  const only = a.subsets.length === 1 ? "No other subset adds up: this is the only one."
    : "No other subset adds up: these are the only ones.";
  $("another").textContent = {
    another: `Another subset also adds up (lines ${another.subset ? another.subset.rows.map((r) => r.line).join(", ") : ""}). ` +
      `To see it, set \u201cHow many answers\u201d to ${a.limit + 1} and press Find.`,
    only,
    cut_short: "Whether another subset also adds up was checked only in part (see below).",
    not_checked: `Whether another subset also adds up was not checked: ${pageText(another.why_not || "")}.`,
  }[another.said] || "";
  $("proof").textContent = pageText(state.text);
  $("advice").textContent = a.status === "stopped"
    ? `To go on, press Find again: the search starts over${limits ? `, for at most ${limits.time_limit} s on this server` : ""}.` +
      (fewest() ? " A smaller \u201cAt most this many rows\u201d makes it shorter." : "")
    : "";
  $("download").hidden = !found || input.table.format === "plain";
  showMatched(a);
  $("result").hidden = false;
  showTable(a);
  $("verdict").focus();
}

// The rows of the answer, before the whole table: each subset's rows as the
// input holds them.
function showMatched(answer) {
  const table = $("matched");
  for (const el of [...table.children]) if (el.tagName !== "CAPTION") el.remove();
  $("matched-region").hidden = answer.subsets.length === 0;
  if (answer.subsets.length === 0) return;
  const byLine = new Map(input.table.rows.map((r) => [r.line, r]));
  const names = columnNames(input.table);
  const head = table.createTHead().insertRow();
  for (const name of ["answer", "line", ...names]) {
    const th = document.createElement("th");
    th.scope = "col";
    th.textContent = name;
    head.append(th);
  }
  const body = table.createTBody();
  const amount = Number($("column").value || 1) - 1;
  const second = $("second-column").value ? Number($("second-column").value) - 1 : -1;
  answer.subsets.forEach((s, k) => {
    for (const row of s.rows) {
      const tr = body.insertRow();
      tr.insertCell().textContent = `#${k + 1}`;
      tr.insertCell().textContent = String(row.line);
      const shown = byLine.get(row.line);
      (shown ? shown.fields : [row.text]).forEach((c, j) => {
        const td = tr.insertCell();
        td.textContent = c;
        if (j === amount || j === second) td.className = "amount";
      });
    }
  });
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
  if (!input || input.table.rows.length === 0) {
    $("table-section").hidden = true;
    return;
  }
  const byLine = matches(answer);
  const amount = Number($("column").value || 1) - 1;
  const second = $("second-column").value ? Number($("second-column").value) - 1 : -1;
  const head = table.createTHead().insertRow();
  for (const name of ["line", "match", ...columnNames(input.table)]) {
    const th = document.createElement("th");
    th.scope = "col";
    th.textContent = name;
    head.append(th);
  }
  const body = table.createTBody();
  for (const r of input.table.rows) {
    const tr = body.insertRow();
    const marks = byLine.get(r.line);
    if (marks && marks.includes(1)) tr.className = "match";
    tr.insertCell().textContent = String(r.line);
    tr.insertCell().textContent = marks ? `\u2713 ${marks.join(", ")}` : "";
    r.fields.forEach((c, k) => {
      const td = tr.insertCell();
      td.textContent = c;
      if (k === amount || k === second) td.className = "amount";
    });
  }
  $("table-section").hidden = false;
}

// The input with the column that the command's --mark adds, made by the
// server from the same bytes.
async function download() {
  const body = { ...request(), subsets: lastAnswer.subsets.map((s) => s.indices) };
  const marked = await api("POST", "/api/mark", body);
  if (marked.status !== 200) {
    showError(marked.body.field, marked.body.error);
    return;
  }
  const base = input.file.name.replace(/\.[^.]*$/, "");
  const kind = input.table.format === "workbook" ? ".xlsx" : input.table.delimiter === "\t" ? ".tsv" : ".csv";
  save(marked.body, `${base}-marked${kind}`);
}

function save(blob, name) {
  const link = document.createElement("a");
  link.href = URL.createObjectURL(blob);
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
}

// A statement of payments against the ledger above: `zeroset reconcile` on
// the server, both files sent as they were read, its answer the command's JSON.
let payments = null; // {file, table}, as for the ledger
let statementId = null; // the finished statement, whose marked ledger the server keeps a while
const reconcileErrors = {
  payments: "payments", payment_column: "payment-column", id: "payment-id", match_on: "match", max_rows: "rec-max-rows",
  date_column: "date", within: "date", from: "date", to: "date", date_order: "date",
};

// The columns of a table as options of a select: by number, as the amount column is sent.
function fillColumns(select, table, none) {
  select.replaceChildren(...(none ? [new Option(none, "")] : []));
  select.disabled = !table || table.format === "plain";
  if (select.disabled) return;
  columnNames(table).forEach((name, k) => select.append(new Option(name, String(k + 1))));
}

function offerLedgerSides() {
  const table = input && input.table;
  fillColumns($("match-ledger"), table, "(none)");
  fillColumns($("date-ledger"), table, "(none)");
}

function offerPaymentColumns() {
  const table = payments && payments.table;
  fillColumns($("payment-column"), table, null);
  fillColumns($("payment-id"), table, "(its line)");
  fillColumns($("match-payments"), table, "(none)");
  fillColumns($("date-payments"), table, "(none)");
  if (!table || table.format === "plain") return;
  if (table.column) $("payment-column").value = String(table.column);
  else $("payment-column").selectedIndex = -1;
  // The id: the first column besides the amount whose text is no number, as the ledger's label.
  const names = columnNames(table);
  const amount = table.column ? table.column - 1 : -1;
  const named = names.findIndex((name, k) => k !== amount && !/date|datum/i.test(name) &&
    table.rows.some((r) => /[^\d\s.,+-]/.test(r.fields[k] || "")));
  if (named >= 0) $("payment-id").selectedIndex = named + 1;
}

function clearReconcileErrors() {
  for (const id of [...new Set(Object.values(reconcileErrors)), "reconcile-general"]) $(`${id}-error`).textContent = "";
}

// A refusal beside its field: the ledger's fields are the form's above.
function showReconcileError(field, message) {
  if (reconcileErrors[field]) {
    $(`${reconcileErrors[field]}-error`).textContent = pageMessage(message);
    return;
  }
  if (["ledger", "column", "label", "decimals"].includes(field)) {
    showError(field === "ledger" ? "file" : field, message);
    return;
  }
  $("reconcile-general-error").textContent = pageMessage(message);
}

async function usePayments(file) {
  clearReconcileErrors();
  $("reconcile-result").hidden = true;
  if (tooLarge(file)) {
    showReconcileError("payments", `This file is larger than this server takes: at most ${formatBytes(limits.max_body * 3 / 4)}.`);
    return;
  }
  const answer = await api("POST", "/api/read", { file });
  const ok = answer.status === 200;
  const table = ok ? answer.body : answer.body.table;
  payments = table ? { file, table } : null;
  $("payments-name").textContent = `${file.name}: ${ok ? `${answer.body.values} payments. ${answer.body.said}` : ""}`;
  offerPaymentColumns();
  if (ok) return;
  if (table && !table.column && table.format !== "plain") {
    showReconcileError("payment_column", "No column reads as amounts throughout: choose the column of the amounts.");
  } else {
    showReconcileError("payments", answer.body.error);
  }
}

// COLUMN, or PAYMENTS_COLUMN=LEDGER_COLUMN when they differ.
function bothColumns(paymentsColumn, ledgerColumn) {
  return paymentsColumn === ledgerColumn ? paymentsColumn : `${paymentsColumn}=${ledgerColumn}`;
}

function reconcileRequest() {
  const body = { payments: payments.file, ledger: input.file, ...readingOptions(true), follow: true };
  if (body.label) body.label = body.label[0];
  const value = (id) => $(id).value.trim();
  if (value("rec-max-rows") !== "") body.max_rows = value("rec-max-rows");
  if (value("payment-column")) body.payment_column = value("payment-column");
  if (value("payment-id")) body.id = value("payment-id");
  if (value("match-payments") || value("match-ledger")) body.match_on = bothColumns(value("match-payments"), value("match-ledger"));
  if (value("date-payments") || value("date-ledger")) body.date_column = bothColumns(value("date-payments"), value("date-ledger"));
  if (value("within") !== "") body.within = value("within");
  if (value("rec-from") !== "") body.from = value("rec-from");
  if (value("rec-to") !== "") body.to = value("rec-to");
  return body;
}

async function reconcile(event) {
  event.preventDefault();
  clearErrors();
  clearReconcileErrors();
  if (!input) {
    showError("file", "Drop or choose the ledger above first.");
    return;
  }
  if (!payments) {
    showReconcileError("payments", "Drop or choose a file of payments first.");
    return;
  }
  $("reconcile-button").disabled = true;
  $("reconcile-result").hidden = true;
  try {
    const state = await followSearch("/api/reconcile", reconcileRequest(), showReconcileError,
      (s) => `${Math.round(s.fraction * 100)} % of the payments settled, ${s.seconds.toFixed(1)} s`);
    if (!state) return;
    if (state.status !== 200) showReconcileError(state.field, state.error);
    else {
      statementId = state.id;
      showStatement(state.answer);
    }
  } catch (e) {
    showReconcileError(null, `The server did not answer: ${e.message}`);
  } finally {
    following = null;
    $("running").hidden = true;
    $("reconcile-button").disabled = false;
  }
}

// An invoice by its labels, as the command's text names it, else by its line.
function invoicesText(rows) {
  return rows.map((r) => Object.values(r.labels || {}).join(" ") || `line ${r.line}`).join(" + ");
}

function standing(p, maxRows) {
  switch (p.status) {
    case "only": return p.conflicts_with.length ? "conflict" : "only answer";
    case "ambiguous": return `ambiguous (${p.answers != null ? `${p.answers} in all` : `at least ${p.answers_at_least}`})`;
    case "none": return `none of up to ${maxRows} rows`;
    default: return "not settled";
  }
}

function fillTable(table, names, rows) {
  for (const el of [...table.children]) if (el.tagName !== "CAPTION") el.remove();
  const head = table.createTHead().insertRow();
  for (const name of names) {
    const th = document.createElement("th");
    th.scope = "col";
    th.textContent = name;
    head.append(th);
  }
  const body = table.createTBody();
  for (const { cells, className } of rows) {
    const tr = body.insertRow();
    if (className) tr.className = className;
    for (const c of cells) tr.insertCell().textContent = c;
  }
}

// The header's name of the column chosen in a select, as the command's text names it.
function columnName(id) {
  const select = $(id);
  return select.selectedIndex < 0 ? "" : select.options[select.selectedIndex].text;
}

function showStatement(a) {
  const s = a.summary;
  $("reconcile-verdict").textContent = a.proven ? "Every payment is settled."
    : `Stopped (${a.stopped_by}): ${s.unsettled} of ${a.payments} payments not settled. Press Reconcile again to search them again.`;
  $("reconcile-summary").textContent = `${a.payments} payments against ${a.invoices} invoices, up to ${a.max_rows} rows each` +
    (a.match_on ? `, matched on ${bothColumns(columnName("match-payments"), columnName("match-ledger"))}` : "") +
    `: ${s.matched} matched, ${s.ambiguous} ambiguous, ${s.none} none, ${s.conflicts} in conflict` +
    (s.unsettled ? `, ${s.unsettled} not settled.` : ".");
  const amount = (text) => (a.decimal_mark.payments === "," ? text.replace(".", ",") : text);
  const dated = a.within != null;
  fillTable($("statement"), ["payment", "amount", "standing", "fewest invoices", "another", "also the only answer of",
    ...(a.match_on ? ["key"] : []), ...(dated ? ["candidates"] : [])],
  a.statement.map((p) => ({
    className: p.status === "only" && p.conflicts_with.length ? "conflict" : p.status,
    cells: [p.id, amount(p.amount_text), standing(p, a.max_rows), p.fewest ? invoicesText(p.fewest) : "",
      p.another ? invoicesText(p.another) : "", p.conflicts_with.join(", "), ...(a.match_on ? [p.key] : []),
      ...(dated ? [`${p.candidates} dated ${p.window.from} to ${p.window.to}`] : [])],
  })));
  fillTable($("assignment"), ["group", "payments settled", "invoices"], a.assignment.map((g) => ({
    cells: [g.key == null ? "the whole ledger" : g.key,
      g.state === "exact" ? `${g.matched} of ${g.payments}, ${g.unique ? "the only assignment that settles as many"
        : "another assignment settles as many"}` : `not assigned: ${g.why}`,
      g.assigned.map((x) => `${x.id}: ${invoicesText(x.invoices)}`).join("; ")],
  })));
  $("download-statement").hidden = input.table.format === "plain";
  $("download-statement-error").textContent = "";
  $("reconcile-result").hidden = false;
  $("reconcile-verdict").focus();
}

// The ledger with the column that reconcile's --mark adds, each invoice
// beside the payment it is given, as the server wrote it for the statement.
async function downloadStatement() {
  const marked = await api("GET", `/api/searches/${statementId}/marked`);
  if (marked.status !== 200) {
    $("download-statement-error").textContent = marked.status === 404
      ? "The server no longer keeps this statement: press Reconcile again." : pageMessage(marked.body.error);
    return;
  }
  const base = input.file.name.replace(/\.[^.]*$/, "");
  const kind = input.table.format === "workbook" ? ".xlsx" : input.table.delimiter === "\t" ? ".tsv" : ".csv";
  save(marked.body, `${base}-reconciled${kind}`);
}

function loadPayments(file) {
  const reader = new FileReader();
  reader.onload = () => usePayments({ name: file.name, base64: toBase64(new Uint8Array(reader.result)) });
  reader.onerror = () => showReconcileError("payments", `${file.name}: cannot be read`);
  reader.readAsArrayBuffer(file);
}

function loadFile(file) {
  clearErrors();
  const reader = new FileReader();
  reader.onload = () => {
    $("paste").value = "";
    $("file-name").textContent = `${file.name}: ${file.size} bytes`;
    $("column").value = "";
    resetReading();
    useFile({ name: file.name, base64: toBase64(new Uint8Array(reader.result)) });
  };
  reader.onerror = () => showError("file", `${file.name}: cannot be read`);
  reader.readAsArrayBuffer(file);
}

// Pasted rows have no name to tell their kind: a list of amounts when they
// read as one, a table (CSV or TSV) otherwise; read with the controls of how
// a file is read but for those that name columns, which are chosen anew.
let pasting = null;
function pastedOptions() {
  const options = readingOptions();
  for (const key of ["column", "label", "decimals", "debit", "credit", "sign_column"]) delete options[key];
  return options;
}
function pasted() {
  clearTimeout(pasting);
  pasting = setTimeout(async () => {
    $("file-name").textContent = "";
    const text = $("paste").value;
    if (text.trim() === "") return;
    const base64 = toBase64(new TextEncoder().encode(text));
    const list = { name: "pasted.txt", base64 };
    const read = ++reads;
    const asList = await api("POST", "/api/read", { file: list, ...pastedOptions() });
    if (read !== reads) return;
    if (asList.status === 200) {
      showRead(list, asList);
      return;
    }
    clearErrors();
    const table = { name: "pasted.csv", base64 };
    const asTable = await readFile(table, pastedOptions());
    if (asTable) showRead(table, asTable.status === 200 || asTable.body.table ? asTable : asList);
  }, 250);
}

function orderChanged() {
  $("max-rows").disabled = !fewest();
}

async function showLimits() {
  try {
    limits = (await api("GET", "/api/limits")).body;
    $("limits").textContent = `This server takes up to ${limits.max_values} values and files of ${formatBytes(limits.max_body * 3 / 4)}, runs ${limits.searches} searches at once, each for at most ${limits.time_limit} s.`;
  } catch (e) {
    $("limits").textContent = "";
  }
}

function start() {
  for (const [dropId, fileId, load] of [["drop", "file", loadFile], ["payments-drop", "payments-file", loadPayments]]) {
    const drop = $(dropId);
    drop.addEventListener("dragover", (e) => { e.preventDefault(); drop.classList.add("over"); });
    drop.addEventListener("dragleave", () => drop.classList.remove("over"));
    drop.addEventListener("drop", (e) => {
      e.preventDefault();
      drop.classList.remove("over");
      if (e.dataTransfer.files.length) load(e.dataTransfer.files[0]);
    });
    $(fileId).addEventListener("change", (e) => { if (e.target.files.length) load(e.target.files[0]); });
  }
  $("reconcile").addEventListener("submit", reconcile);
  $("download-statement").addEventListener("click", downloadStatement);
  $("paste").addEventListener("input", pasted);
  $("column").addEventListener("change", columnChanged);
  $("second-column").addEventListener("change", columnChanged);
  for (const id of [...readingTexts, "header-row", ...sideColumns, ...readingFlags]) {
    $(id).addEventListener("change", readingChanged);
  }
  for (const radio of document.querySelectorAll('input[name="order"]')) radio.addEventListener("change", orderChanged);
  $("question").addEventListener("submit", find);
  $("stop").addEventListener("click", stop);
  $("download").addEventListener("click", download);
  showLimits();
}

start();
