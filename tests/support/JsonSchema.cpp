/*
 * Walks a JSON value and a schema side by side and collects each mismatch as a line of text with
 * its path, such as "$.jobs[2].name". validate() starts check() at the root; check() calls itself
 * for $ref, oneOf alternatives, properties and array items, and goes on after most faults so that
 * one run reports many. Definitions are looked up in the root schema, however deep the reference
 * stands. A schema that failed to load still yields errors, so a test cannot pass by accident.
 */
#include "JsonSchema.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

bool hasType(const QJsonValue& value, const QString& type)
{
    if (type == "object"_L1)
        return value.isObject();
    if (type == "array"_L1)
        return value.isArray();
    if (type == "string"_L1)
        return value.isString();
    if (type == "boolean"_L1)
        return value.isBool();
    if (type == "null"_L1)
        return value.isNull();
    if (type == "number"_L1)
        return value.isDouble();
    // JSON has one number type, so an integer is a number without a fraction: 3 and 3.0 pass, 3.5
    // does not.
    if (type == "integer"_L1)
        return value.isDouble() && std::floor(value.toDouble()) == value.toDouble();
    // An unknown type name matches nothing. A list of types ends here too, since toString() makes
    // an empty string of it.
    return false;
}

// The keywords check() accepts. Some, such as title and description, have no effect on a value; a
// name added here without code in check() would be silently ignored.
const QSet<QString>& knownKeywords()
{
    static const QSet<QString> keywords{
        u"$schema"_s, u"$id"_s, u"title"_s, u"description"_s, u"$defs"_s, u"$ref"_s,
        u"type"_s, u"properties"_s, u"required"_s, u"additionalProperties"_s,
        u"items"_s, u"enum"_s, u"minimum"_s, u"oneOf"_s};
    return keywords;
}

} // namespace

JsonSchema::JsonSchema(const QJsonObject& root)
    : root(root)
{
}

JsonSchema JsonSchema::fromFile(const QString& path)
{
    QFile file(path);
    // The made-up key is not a known keyword, so every validate() reports it, along with the path
    // that could not be read.
    if (!file.open(QIODevice::ReadOnly))
        return JsonSchema({{u"unreadable schema"_s, path}});
    // Text that does not parse gives an empty object, which validate() reports by itself because
    // an empty schema would otherwise accept any value.
    return JsonSchema(QJsonDocument::fromJson(file.readAll()).object());
}

QStringList JsonSchema::validate(const QJsonValue& value) const
{
    QStringList errors;
    if (root.isEmpty())
        errors.append(u"the schema is empty or not valid JSON"_s);
    check(value, root, u"$"_s, errors);
    return errors;
}

QJsonObject JsonSchema::resolve(const QString& reference, QStringList& errors) const
{
    const QString prefix = u"#/$defs/"_s;
    const QJsonObject defs = root.value(u"$defs"_s).toObject();
    // What follows the prefix is taken whole as one key: "#/$defs/job" looks up "job", and a path
    // into a definition is not followed.
    if (!reference.startsWith(prefix) || !defs.contains(reference.mid(prefix.size()))) {
        errors.append(u"unresolved $ref %1"_s.arg(reference));
        // An empty schema adds no further errors in check(), so a bad reference is reported once.
        return {};
    }
    return defs.value(reference.mid(prefix.size())).toObject();
}

void JsonSchema::check(const QJsonValue& value, const QJsonObject& schema, const QString& where,
                       QStringList& errors) const
{
    for (const QString& keyword : schema.keys()) {
        if (!knownKeywords().contains(keyword))
            errors.append(u"%1: the validator does not know the keyword %2"_s.arg(where, keyword));
    }
    // The keywords beside a $ref are still applied afterwards, to the same value.
    if (schema.contains(u"$ref"_s))
        check(value, resolve(schema.value(u"$ref"_s).toString(), errors), where, errors);

    if (schema.contains(u"type"_s) && !hasType(value, schema.value(u"type"_s).toString())) {
        errors.append(u"%1: not of type %2"_s.arg(where, schema.value(u"type"_s).toString()));
        // With the wrong type the remaining checks would only add noise, so this value is left
        // here.
        return;
    }
    // A JSON document holds only an array or an object, so the value is wrapped for printing: 5
    // appears as [5].
    if (schema.contains(u"enum"_s) && !schema.value(u"enum"_s).toArray().contains(value))
        errors.append(u"%1: %2 is not one of the allowed values"_s.arg(
            where, QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact))));
    if (schema.contains(u"minimum"_s) && value.isDouble()
        && value.toDouble() < schema.value(u"minimum"_s).toDouble())
        errors.append(u"%1: below the minimum"_s.arg(where));

    if (schema.contains(u"oneOf"_s)) {
        int matching = 0;
        for (const auto& alternative : schema.value(u"oneOf"_s).toArray()) {
            // Faults within an alternative go to a list of their own, since failing some
            // alternatives is normal. The value 5 against "integer" and "number" matches both, so
            // matching is 2 and that is an error.
            QStringList alternativeErrors;
            check(value, alternative.toObject(), where, alternativeErrors);
            matching += alternativeErrors.isEmpty() ? 1 : 0;
        }
        if (matching != 1)
            errors.append(u"%1: matches %2 of the oneOf alternatives, not exactly one"_s.arg(where).arg(matching));
    }

    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        const QJsonObject properties = schema.value(u"properties"_s).toObject();
        for (const auto& name : schema.value(u"required"_s).toArray()) {
            if (!object.contains(name.toString()))
                errors.append(u"%1: the property %2 is missing"_s.arg(where, name.toString()));
        }
        // A listed property follows its own schema; others depend on additionalProperties. Where
        // that is absent or true, neither branch applies and the property is accepted.
        for (auto it = object.begin(); it != object.end(); ++it) {
            const QString at = where + u'.' + it.key();
            if (properties.contains(it.key()))
                check(it.value(), properties.value(it.key()).toObject(), at, errors);
            else if (schema.value(u"additionalProperties"_s) == QJsonValue(false))
                errors.append(u"%1: not allowed by the schema"_s.arg(at));
            else if (schema.value(u"additionalProperties"_s).isObject())
                check(it.value(), schema.value(u"additionalProperties"_s).toObject(), at, errors);
        }
    }
    if (value.isArray() && schema.contains(u"items"_s)) {
        const QJsonArray array = value.toArray();
        for (qsizetype i = 0; i < array.size(); ++i)
            check(array.at(i), schema.value(u"items"_s).toObject(), u"%1[%2]"_s.arg(where).arg(i), errors);
    }
}
