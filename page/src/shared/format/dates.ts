// Dates and times as the page shows them: the machine's local time, digits padded.

function pad2(value: number): string {
  return String(value).padStart(2, '0')
}

export function localDay(date: Date): string {
  return `${date.getFullYear()}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}`
}

export function formatTimeOfDay(date: Date): string {
  return `${pad2(date.getHours())}:${pad2(date.getMinutes())}:${pad2(date.getSeconds())}`
}

/** Local date and time of day; a text that is no time shows as it came. */
export function formatTimestamp(value: string): string {
  const time = Date.parse(value)
  if (Number.isNaN(time)) return value
  const date = new Date(time)
  return `${localDay(date)} ${formatTimeOfDay(date)}`
}

export function formatDate(value: string): string {
  const time = Date.parse(value)
  return Number.isNaN(time) ? value : localDay(new Date(time))
}
