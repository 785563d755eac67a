#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

/// A validator for the part of JSON Schema (2020-12) that Trimbo's schemas
/// use: type, properties, required, additionalProperties, items, enum,
/// minimum, oneOf and local $ref into $defs. A keyword it does not know is
/// reported as an error, so a schema can never pass through a gap in it.
class JsonSchema
{
public:
    explicit JsonSchema(const QJsonObject& root);

    /// Reads the schema file; an invalid file gives a schema that rejects everything.
    static JsonSchema fromFile(const QString& path);

    /// Where the value breaks the schema, one line per fault; empty when it is valid.
    QStringList validate(const QJsonValue& value) const;

private:
    void check(const QJsonValue& value, const QJsonObject& schema, const QString& where,
               QStringList& errors) const;
    QJsonObject resolve(const QString& reference, QStringList& errors) const;

    QJsonObject root;
};
