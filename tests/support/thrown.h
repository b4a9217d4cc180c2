#pragma once

#include <QString>

#include <exception>

namespace vora::test {

/// The message of the exception `action` throws, or an empty text when it throws none. A test
/// runs a step that may throw (opening the link, say) through here and compares the result with
/// an empty text: Qt Test ends the whole program when an exception leaves a test function, so
/// the failure would name neither the test nor the reason.
template <typename Action>
QString thrownMessage(Action &&action)
{
    try {
        action();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

} // namespace vora::test
