/*
 * Turns the JSON body of a request into a statement_body. The shape of the body and the presence
 * of both files are checked first; then the options become pairs of name and text for
 * cli::read_reconcile, which gets the files through a callback. What that call throws as a usage
 * or input error becomes a refusal with status 400 and a field. The time limit and memory come
 * last: the server's own stand in where none is asked for.
 */
#include "statement.h"
#include "sent_file.h"

#include <text.h>

#include <array>
#include <utility>
#include <vector>

namespace zeroset::serve {

using json = nlohmann::json;

namespace {

constexpr std::array<const char *, 2> files{"payments", "ledger"};

// Each option as the command line gives it: a flag's true or false, a
// number's digits, a text as it is; label once for each column of an array.
std::vector<std::pair<std::string, std::string>> option_fields(const json &body)
{
    std::vector<std::pair<std::string, std::string>> fields;
    for (const auto &item : body.items()) {
        const std::string &key = item.key();
        // The files and follow are handled by read_statement_body, so they must not reach the
        // parser as options. A null counts as an option not given.
        if (key == files[0] || key == files[1] || key == "follow" || item.value().is_null()) {
            continue;
        }
        const auto add = [&](const json &one) {
            if (one.is_boolean()) {
                fields.emplace_back(key, one.get<bool>() ? "true" : "false");
            } else if (one.is_string()) {
                fields.emplace_back(key, one.get<std::string>());
            } else if (one.is_number()) {
                // A number is written back from its parsed value, not from the text sent: 2.50
                // arrives at the parser as 2.5.
                fields.emplace_back(key, one.dump());
            } else {
                throw refusal(400, key + ": expected a string, a number, or true or false, not " + one.type_name(),
                              key);
            }
        };
        // An array is taken for label alone: ["a", "b"] gives two label fields in that order, and
        // an empty array gives none. An array under another key, or inside this one, ends in the
        // refusal of add.
        if (key == "label" && item.value().is_array()) {
            for (const json &one : item.value()) {
                add(one);
            }
        } else {
            add(item.value());
        }
    }
    return fields;
}

} // namespace

statement_body read_statement_body(std::string_view text, const limits &limits)
{
    const json body = read_json(text, limits);
    if (!body.is_object()) {
        throw refusal(400, R"(the body must be a JSON object: {"payments": FILE, "ledger": FILE, and the options})");
    }
    statement_body out;
    if (body.contains("follow")) {
        if (!body["follow"].is_boolean()) {
            throw refusal(400, "follow: expected true or false", "follow");
        }
        out.follow = body["follow"].get<bool>();
    }
    std::array<std::string, 2> names;
    for (std::size_t k = 0; k < files.size(); ++k) {
        // body is const, and operator[] on a const json must not be given a missing key, so
        // contains is asked first here and above.
        names[k] = body.contains(files[k]) ? sent_name(body[files[k]]) : std::string();
        if (names[k].empty()) {
            const bool path = body.contains(files[k]) && body[files[k]].is_string();
            throw refusal(400,
                          std::string(files[k]) + R"(: expected {"name": "ledger.csv", "base64": "the file's bytes"})" +
                              (path ? ": the server opens no file of its own; send the file's bytes" : ""),
                          files[k]);
        }
    }
    const auto fields = option_fields(body);
    // The file being read names the field of the reader's refusals, unless
    // the message names the other (the one read again at the other's scale).
    std::string reading;
    const cli::reconcile_reader read = [&](const cli::find_request &request, bool ledger) {
        // Set before the read, so that it already names the right file if read_sent throws.
        reading = files[ledger ? 1 : 0];
        return read_sent(body[reading], reading, request, limits);
    };
    statement_job statement;
    try {
        statement.question = cli::read_reconcile(fields, names[0], names[1], read);
    } catch (const cli::usage_error &e) {
        throw refusal(400, e.what(), e.field());
    } catch (const cli::input_error &e) {
        const std::string what = e.what();
        std::string field = reading;
        // With payments a.csv and ledger b.csv, a message starting "a.csv:" is put down to
        // payments even while the ledger is being read. Two files of one name cannot be told apart
        // this way, so the last one read stays the field.
        if (names[0] != names[1]) {
            for (std::size_t k = 0; k < files.size(); ++k) {
                if (what.starts_with(names[k] + ":")) {
                    field = files[k];
                }
            }
        }
        throw refusal(400, what, field);
    }
    // Refers into statement, so its last use has to come before statement is moved into the
    // result.
    const cli::reconcile_question &q = statement.question;
    if (q.time_limit && *q.time_limit > limits.time_limit) {
        throw refusal(400,
                      "time_limit: at most " + json(limits.time_limit).dump() +
                          " s on this server (zeroset serve --time-limit)",
                      "time_limit");
    }
    statement.time_limit = q.time_limit.value_or(limits.time_limit);
    if (q.memory && *q.memory > limits.memory) {
        throw refusal(400,
                      "memory: at most " + cli::format_bytes(static_cast<double>(limits.memory)) +
                          " on this server (zeroset serve --memory)",
                      "memory");
    }
    statement.memory = q.memory.value_or(limits.memory);
    out.work.statement = std::move(statement);
    return out;
}

} // namespace zeroset::serve
