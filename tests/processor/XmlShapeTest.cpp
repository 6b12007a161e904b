// Which XML text may reach JUCE's parser, and the attribute clean-up after parsing.
#include "processor/XmlShape.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <string>

namespace
{
// Appends s n times, so a count of zero or less gives an empty string.
std::string repeat (const std::string& s, int n)
{
    std::string r;
    for (int i = 0; i < n; ++i)
        r += s;
    return r;
}

bool safe (const std::string& text)
{
    return vnk::xmlShapeSafe (text.data(), text.size());
}
} // namespace

TEST (XmlShape, RefusesWhatTheParserHandlesDangerously)
{
    // Taken from the header so that the cases sit on either side of the limit whatever its value:
    // depth levels pass, depth + 1 are refused.
    const int depth = vnk::maxXmlDepth;
    struct Case
    {
        const char* name;
        std::string text;
        bool safe;
    };
    // In the quoted-value case the "/>" inside the quotes must not count as the end of the tag:
    // each <b> stays open, which makes depth + 2 levels with the root. Once the root has closed,
    // further tags no longer count towards the depth, so that case is accepted.
    const Case cases[] = {
        { "a state as saved",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<Olvanto map=\"48000;1,2,3;\">\n  <PARAM id=\"key\" "
          "value=\"9.0\"/>\n</Olvanto>\n",
          true },
        { "comments, CDATA and plain entities", "<!-- c --><a x=\"&amp;&#38;\"><![CDATA[<<]]>&lt;</a>", true },
        { "text outside ASCII", "<a x=\"caf\xc3\xa9\">\xe2\x82\xac</a>", true },
        { "nesting at the limit", repeat ("<a>", depth) + repeat ("</a>", depth), true },
        { "nesting past the limit", repeat ("<a>", depth + 1) + repeat ("</a>", depth + 1), false },
        { "nesting hidden in a quoted value", "<a>" + repeat ("<b x=\"/>\">", depth + 1), false },
        { "nesting after the root is complete", "<a/>" + repeat ("<a>", depth + 1), true },
        { "document type", "<!DOCTYPE a [<!ENTITY e \"&e;&e;\">]><a>&e;</a>", false },
        { "entity that is no name", "<a>&<b>;</a>", false },
        { "unterminated entity", "<a>&amp</a>", false },
        { "instruction inside an element", "<a><?x?>text</a>", false },
        { "instruction before the root", "<?x?><a/>", true },
        { "tag name outside ASCII", "<\xc3\xa9/>", false },
        { "attribute name outside ASCII", "<a \xc3\xa9=\"1\"/>", false },
        { "empty", "", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.safe, safe (c.text)) << c.name;
}

TEST (XmlShape, TidyKeepsFirstAttributesAndDropsImplausibleBinary)
{
    // The number before the dot is the decoded size in bytes: "gI1X" is 4 characters of 6 bits,
    // which is the 3 bytes declared, while "AAAA" cannot hold 2000000000.
    auto xml = juce::parseXML ("<a map=\"1\" map=\"2\" base64:ok=\"3.gI1X\" base64:big=\"2000000000.AAAA\">"
                               "<b v=\"x\" v=\"y\"/></a>");
    ASSERT_NE (nullptr, xml);
    ASSERT_TRUE (vnk::tidyXmlAttributes (*xml));
    EXPECT_EQ (2, xml->getNumAttributes());
    EXPECT_EQ (juce::String ("1"), xml->getStringAttribute ("map"));
    EXPECT_TRUE (xml->hasAttribute ("base64:ok"));
    EXPECT_FALSE (xml->hasAttribute ("base64:big"));
    // The clean-up reaches child elements as well as the root.
    EXPECT_EQ (1, xml->getChildElement (0)->getNumAttributes());
    EXPECT_EQ (juce::String ("x"), xml->getChildElement (0)->getStringAttribute ("v"));

    juce::XmlElement crowded ("a");
    juce::XmlElement& child = *crowded.createNewChildElement ("b");
    // The <= gives one attribute more than the limit. The names must differ, since setAttribute
    // replaces the value of a name already present.
    for (int i = 0; i <= vnk::maxAttributes; ++i)
        child.setAttribute ("n" + juce::String (i), i);
    EXPECT_FALSE (vnk::tidyXmlAttributes (crowded));
}
