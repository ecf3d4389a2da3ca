// Stand-ins for the release calendar, the inbox, the week teaser and the dub
// notification panel until the calendar and inbox work lands.
export function ReleaseCalendar(_props: Record<string, unknown>) {
  return <section className="rc-calendar" />;
}

export function WeekTeaser(_props: Record<string, unknown>) {
  return <section className="rc-teaser" />;
}

export function NotificationInbox(_props: Record<string, unknown>) {
  return <section className="dni" />;
}

export function DubNotificationPanel(_props: Record<string, unknown>) {
  return <section className="dnb" />;
}

const unavailable = () => Promise.reject(new Error("Benachrichtigungen sind noch nicht verfügbar."));

/** No dub subscriptions until the inbox work lands. */
export const dubSubscriptions = {
  loadInbox: unavailable,
  markRead: unavailable,
  loadSubscriptions: () => Promise.resolve({ items: [] as unknown[] }),
  subscribe: unavailable,
  unsubscribe: unavailable,
};

export const calendarService = {
  loadWeek: () => Promise.reject(new Error("Der Kalender ist noch nicht verfügbar.")),
  cacheFor: (_profileKey: string) => null,
};
