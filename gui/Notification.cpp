/*
 * Defaulted constructors and destructors; destroying a DSPNotification leaves its widget and DSP
 * alone.
 */
#include "gui/Notification.h"

Notification::Notification() = default;
Notification::~Notification() = default;

DSPNotification::DSPNotification() = default;
DSPNotification::~DSPNotification() = default;

UserNotificationFactory::~UserNotificationFactory() = default;
