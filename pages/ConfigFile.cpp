/*
 * Builds the configuration file's JSON content from the button table and the two effect rows,
 * writes it as text, and reads the button rows back from text. readRows first screens the raw text
 * with checkJsonText and gives the user a reason when it refuses. Only then does it parse, find
 * the "MIDIButtons" object and map member names to rows. A row is kept only when it is whole, and
 * the rows come out in ascending order whatever their order in the file.
 */
#include "ConfigFile.h"

#include "JsonTextCheck.h"

#include <limits>
#include <optional>

namespace ConfigFile
{
    namespace
    {
        const char* const notAConfiguration = "it is not a configuration file";

        juce::var arrayOf (const int32_t* values, int count)
        {
            juce::Array<juce::var> array;
            for (int i = 0; i < count; ++i)
                array.add (values[i]);
            return array;
        }

        // The row a member's name stands for: the row's decimal text exactly, so "007"
        // and "+7" name no row. -1 for any other name.
        int rowNamed (const juce::String& name)
        {
            // The length cap of three digits keeps getIntValue from overflowing. For example "7"
            // gives 7, "383" gives 383, and "" or "07" give -1.
            if (name.isEmpty() || name.length() > 3 || ! name.containsOnly ("0123456789")
                || (name.length() > 1 && name[0] == '0'))
                return -1;

            const int row = name.getIntValue();
            // The name "384" passes the text checks but is refused here, because rows run from 0
            // to 383.
            return row < numRows ? row : -1;
        }

        // A value that is an integer as JUCE reads it (int, or int64 beyond 31 bits) and
        // fits in 32 bits. Anything else would be a guess at what the row was meant to hold.
        std::optional<int> integerOf (const juce::var& value)
        {
            // A double such as 5.0, or a string such as "5", is not taken as an integer.
            if (value.isInt())
                return static_cast<int> (value);
            if (value.isInt64())
            {
                const auto v = static_cast<juce::int64> (value);
                // For example 4294967295, which JUCE reads as int64, is refused rather than
                // wrapped.
                if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max())
                    return static_cast<int> (v);
            }
            return std::nullopt;
        }

        std::optional<std::array<int, 8>> codesOf (const juce::var& member)
        {
            const auto* array = member.getArray();
            // An array of seven or nine values refuses the whole row; no partial row is taken.
            if (array == nullptr || array->size() != 8)
                return std::nullopt;

            std::array<int, 8> codes {};
            for (int k = 0; k < 8; ++k)
            {
                const auto code = integerOf (array->getReference (k));
                if (! code)
                    return std::nullopt;
                codes[(size_t) k] = *code;
            }
            return codes;
        }

        juce::String whyRefused (JsonTextCheck check)
        {
            switch (check)
            {
                case JsonTextCheck::safe:           break;
                case JsonTextCheck::tooDeep:        return "its values are nested more than " + juce::String (jsonMaxDepth) + " levels deep";
                case JsonTextCheck::tooManyMembers: return "it has more than " + juce::String (jsonMaxMembers) + " members";
                case JsonTextCheck::numberTooLong:  return "it holds a number with too many digits to be read";
                case JsonTextCheck::minusWithoutDigit: return "it holds a \"-\" that no digit follows";
                // The safe and endsInMinus cases fall through to the generic sentence.
                case JsonTextCheck::endsInMinus:    break;
            }
            return notAConfiguration;
        }
    }

    juce::var build (const ButtonTable& buttons, const RowSet& rows, const EffectTable& effects)
    {
        auto* rowsObject = new juce::DynamicObject();
        // The var takes ownership of the object through its reference count, so nothing here
        // deletes it by hand.
        juce::var rowsVar (rowsObject);
        // The names written are plain decimal text, the only form rowNamed accepts back.
        for (int row = 0; row < numRows; ++row)
            if (rows[(size_t) row])
                rowsObject->setProperty (juce::String (row), arrayOf (buttons[row], 8));

        auto* root = new juce::DynamicObject();
        juce::var rootVar (root);
        root->setProperty ("MIDIButtons", rowsVar);
        root->setProperty ("RK2Effects1", arrayOf (effects.rows[0], 8));
        root->setProperty ("RK2Effects2", arrayOf (effects.rows[1], 8));
        return rootVar;
    }

    void write (juce::OutputStream& out, const juce::var& content)
    {
        // Lines end with the stream's new-line text, CR LF unless someone changed it.
        out.setNewLineString ("\r\n");
        juce::JSON::writeToStream (out, content);
    }

    Reading readRows (const juce::String& text)
    {
        Reading reading;
        // Preset so that every early return below still carries a reason for the user.
        reading.whyNot = notAConfiguration;

        const auto check = checkJsonText (text);
        if (check != JsonTextCheck::safe)
        {
            reading.whyNot = whyRefused (check);
            return reading;
        }

        const auto root = juce::JSON::parse (text);
        auto* rootObject = root.getDynamicObject();
        if (rootObject == nullptr || ! rootObject->hasProperty ("MIDIButtons"))
            return reading;

        auto* rowsObject = rootObject->getProperty ("MIDIButtons").getDynamicObject();
        if (rowsObject == nullptr)
            return reading;

        // This is set only once both the root object and its "MIDIButtons" object exist.
        reading.isConfiguration = true;
        reading.whyNot.clear();

        // One pass over the members, whatever their number; a repeated name already
        // holds its last value.
        const juce::var* members[numRows] {};
        // The stored pointers point into rowsObject's properties; they stay valid because root
        // holds the parsed tree until the function returns.
        for (const auto& property : rowsObject->getProperties())
        {
            const int row = rowNamed (property.name.toString());
            if (row >= 0)
                members[row] = &property.value;
        }

        // Walking rows by number, not in file order, is what gives the ascending order. For
        // example a member "5": [1,2] adds one unreadable row and no Row.
        for (int row = 0; row < numRows; ++row)
        {
            if (members[row] == nullptr)
                continue;
            if (const auto codes = codesOf (*members[row]))
                reading.rows.push_back ({ row, *codes });
            else
                ++reading.unreadableRows;
        }
        return reading;
    }
}
