// One logged card operation: the list line of its latest outcome and the
// codes already written to the memo.
#pragma once

#include <QString>

#include <cstdint>
#include <unordered_set>
#include <vector>

struct TLoggable {
    explicit TLoggable(QString name)
        : Name(std::move(name))
    {
    }

    QString Name;
    // Codes already written to the memo, in the order they first occurred.
    std::vector<std::int32_t> Seen;
    // Set once Seen holds kMaxRecordedCodes: a faulty card inventing codes
    // without end would otherwise fill the memo until memory runs out.
    bool RecordingStopped = false;
    static constexpr std::size_t kMaxRecordedCodes = 1000;

    bool HasSeen(std::uint32_t code) const;
    void AddSeen(std::uint32_t code);
    // The list line for an outcome. The latest one is kept, so the common
    // case, the same outcome as last time, builds no string. Return: the
    // line, valid until the next call with another code.
    const QString& LineFor(std::uint32_t code);
    // The widest line this operation can show.
    QString LongestLine() const;
    // An outcome of the card call named name, in the list's form: "NAME OK"
    // for 0, "NAME Error CODE" otherwise.
    static QString Line(const QString& name, std::uint32_t code);

private:
    // Seen's codes, found in constant time however many a faulty card invents.
    std::unordered_set<std::int32_t> SeenIndex;
    bool HasLastLine = false;
    std::uint32_t LastCode = 0;
    QString LastLine;
};
