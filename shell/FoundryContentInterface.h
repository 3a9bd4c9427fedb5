#pragma once
// A product's content as the shell sees it: the shell's missing-content page
// lets the user pick a content location and mounts it through this object,
// storing the location in the user settings under settingsKey().
#include <QString>

class FoundryContentInterface
{
public:
    virtual ~FoundryContentInterface() = default;
    // The location ends with '/'. True when the content is mounted.
    virtual bool mount(const QString& location) = 0;
    virtual QString settingsKey() const { return QStringLiteral("ContentLocation"); }
};
