// The page's line icons on one 24-unit grid, drawn with the stroke set by `Icon.vue`.
type Shape =
  | { d: string }
  | { cx: number; cy: number; r: number }
  | { x: number; y: number; width: number; height: number; rx?: number }

const circle = (cx: number, cy: number, r: number): Shape => ({ cx, cy, r })
const paths = (...d: string[]): Shape[] => d.map((one) => ({ d: one }))

export const ICON_SHAPES = {
  // Failure displays.
  'wifi-off': paths(
    'M2 2l20 20',
    'M8.5 16.4a5 5 0 0 1 7 0',
    'M5 12.9a10 10 0 0 1 5.2-2.7',
    'M19 12.9a10 10 0 0 0-2.1-1.6',
    'M2 8.8a15 15 0 0 1 4.2-2.6',
    'M22 8.8a15 15 0 0 0-11.3-3.7',
    'M12 20h.01',
  ),
  'cloud-off': paths(
    'M2 2l20 20',
    'M5.8 5.8A7 7 0 0 0 9 19h8.5a4.5 4.5 0 0 0 1.3-.2',
    'M21.5 16a4.5 4.5 0 0 0-3-7.3h-1.8A7 7 0 0 0 9.3 5',
  ),
  'shield-alert': paths('M12 22s8-4 8-10V5l-8-3-8 3v7c0 6 8 10 8 10z', 'M12 8v4', 'M12 16h.01'),
  'file-question': paths(
    'M14.5 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V7.5L14.5 2z',
    'M10 10.3a2 2 0 0 1 3.9.7c0 1.3-2 2-2 2',
    'M12 17h.01',
  ),
  'alert-triangle': paths(
    'M10.3 3.9L1.8 18a2 2 0 0 0 1.7 3h17a2 2 0 0 0 1.7-3L13.7 3.9a2 2 0 0 0-3.4 0z',
    'M12 9v4',
    'M12 17h.01',
  ),
  ban: [circle(12, 12, 10), ...paths('M4.9 4.9l14.2 14.2')],
  // Task types and statuses.
  radar: [...paths('M19.1 4.9A10 10 0 1 0 22 12', 'M16.2 7.8A6 6 0 1 0 18 12', 'M12 12l7-7'), circle(12, 12, 1.5)],
  microscope: paths(
    'M6 18h8',
    'M3 22h18',
    'M14 22a7 7 0 1 0 0-14h-1',
    'M9 14h2',
    'M9 12a2 2 0 0 1-2-2V6h6v4a2 2 0 0 1-2 2z',
    'M12 6V3a1 1 0 0 0-1-1H9a1 1 0 0 0-1 1v3',
  ),
  pickaxe: paths('M14.5 9.5L4 20', 'M3 7c3-3 9-5 14-3', 'M17 4c2 5 0 11-3 14', 'M12 7l5 5'),
  'check-circle': [circle(12, 12, 10), ...paths('M8 12l3 3 5-6')],
  loader: paths(
    'M12 2v4',
    'M12 18v4',
    'M4.9 4.9l2.8 2.8',
    'M16.3 16.3l2.8 2.8',
    'M2 12h4',
    'M18 12h4',
    'M4.9 19.1l2.8-2.8',
    'M16.3 7.7l2.8-2.8',
  ),
  'x-circle': [circle(12, 12, 10), ...paths('M15 9l-6 6', 'M9 9l6 6')],
  clock: [circle(12, 12, 10), ...paths('M12 6v6l4 2')],
  hourglass: paths(
    'M5 22h14',
    'M5 2h14',
    'M17 22v-4.2a2 2 0 0 0-.6-1.4L12 12l-4.4 4.4a2 2 0 0 0-.6 1.4V22',
    'M7 2v4.2a2 2 0 0 0 .6 1.4L12 12l4.4-4.4a2 2 0 0 0 .6-1.4V2',
  ),
  'no-entry': [circle(12, 12, 10), ...paths('M7 12h10')],
  // The chat.
  'plug-off': paths(
    'M2 2l20 20',
    'M9 2v4M15 2v4M6 8h8.5M18 8v3a6 6 0 0 1-1.4 3.8M8.7 15.7A6 6 0 0 1 6 11V8',
    'M12 17v5',
  ),
  'loader-arc': paths('M21 12a9 9 0 1 1-6.2-8.6'),
  plug: paths('M9 2v6M15 2v6M6 8h12v3a6 6 0 0 1-12 0z', 'M12 17v5'),
  unplug: paths(
    'M19 5l3-3M2 22l3-3',
    'M6.3 20.3a2.4 2.4 0 0 0 3.4 0L12 18l-6-6-2.3 2.3a2.4 2.4 0 0 0 0 3.4z',
    'M17.7 3.7a2.4 2.4 0 0 1 3.4 0 2.4 2.4 0 0 1 0 3.4L18 10l-6-6z',
  ),
  terminal: paths('M4 17l6-6-6-6M12 19h8'),
  send: paths('M22 2 11 13M22 2l-7 20-4-9-9-4z'),
  stop: [{ x: 6, y: 6, width: 12, height: 12, rx: 2 }],
  copy: [
    { x: 9, y: 9, width: 13, height: 13, rx: 2 },
    ...paths('M5 15H4a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2h9a2 2 0 0 1 2 2v1'),
  ],
  check: paths('M20 6 9 17l-5-5'),
  zap: paths('M13 2 3 14h9l-1 8 10-12h-9z'),
  key: [circle(7.5, 15.5, 5.5), ...paths('m21 2-9.6 9.6M15.5 7.5l3 3L22 7l-3-3')],
  lock: [{ x: 3, y: 11, width: 18, height: 11, rx: 2 }, ...paths('M7 11V7a5 5 0 0 1 10 0v4')],
  help: [circle(12, 12, 10), ...paths('M9.1 9a3 3 0 0 1 5.8 1c0 2-3 3-3 3M12 17h.01')],
  x: paths('M18 6 6 18M6 6l12 12'),
} satisfies Record<string, Shape[]>

export type IconName = keyof typeof ICON_SHAPES

/** Icons that turn while shown (a run in progress). */
export const SPINNING: ReadonlySet<IconName> = new Set<IconName>(['loader', 'loader-arc'])
