#include "ArrayExtensions.h"

#include <gtest/gtest.h>

#include <QString>
#include <QVariantList>

#include <memory>
#include <utility>

namespace {

TEST(ArrayExtensions, FirstObjectIsTheElementAtIndexZeroOrNothing)
{
    struct Case {
        const char* what;
        QVariantList list;
    };
    const Case cases[] = {
        {"one element", {QStringLiteral("only")}},
        {"several elements", {1, QStringLiteral("two"), 3.0}},
        // A null element is an element: only an empty list has no first object.
        {"the null object first", {QVariant::fromValue(nullptr), 2}},
        {"an invalid value first", {QVariant(), 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QVariantList before = c.list;
        const QVariant* first = firstObject(c.list);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first, &c.list.at(0)); // the element itself, not a copy
        EXPECT_EQ(c.list, before);
    }
    const QVariantList empty;
    EXPECT_EQ(firstObject(empty), nullptr);
}

// The pointer points into the list, so a list that dies with the statement cannot be asked.
template <typename List>
concept FirstObjectAccepts = requires(List&& list)
{
    firstObject(std::forward<List>(list));
};

TEST(ArrayExtensions, FirstObjectRefusesATemporaryList)
{
    static_assert(FirstObjectAccepts<QVariantList&>);
    static_assert(FirstObjectAccepts<const QVariantList&>);
    static_assert(!FirstObjectAccepts<QVariantList>);
    static_assert(!FirstObjectAccepts<const QVariantList&&>);
}

TEST(ArrayExtensions, FirstObjectOfSharedRecords)
{
    const auto record = std::make_shared<QString>(QStringLiteral("row"));
    const QList<std::shared_ptr<QString>> rows = {record, nullptr};
    ASSERT_NE(firstObject(rows), nullptr);
    EXPECT_EQ(*firstObject(rows), record);
    EXPECT_EQ(record.use_count(), 2); // handed out as the list holds it, not retained again

    const QList<std::shared_ptr<QString>> nullFirst = {nullptr, record};
    ASSERT_NE(firstObject(nullFirst), nullptr);
    EXPECT_EQ(*firstObject(nullFirst), nullptr);
}

TEST(ArrayExtensions, RemoveFirstObjectShiftsTheRest)
{
    // Texts rather than numbers: Qt compares lists of plain numbers with memcmp, which the
    // sanitizer rejects for an empty list.
    struct Case {
        QStringList list;
        QStringList expected;
    };
    const Case cases[] = {
        {{"only"}, {}},
        {{"one", "two", "three"}, {"two", "three"}},
        {{"same", "same"}, {"same"}},
    };
    for (Case c : cases) {
        removeFirstObject(c.list);
        EXPECT_EQ(c.list, c.expected);
    }
}

TEST(ArrayExtensions, RemoveFirstObjectOfAnEmptyListRaisesTheRangeException)
{
    QVariantList empty;
    EXPECT_THROW(removeFirstObject(empty), Exception);
    EXPECT_TRUE(empty.isEmpty());
}

} // namespace
