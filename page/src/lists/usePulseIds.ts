// Marks for a second the rows whose content changed, so the eye finds what a refresh touched.
import { computed, onScopeDispose, shallowRef, watch, type Ref } from 'vue'

export const PULSE_MS = 1_000

export function usePulseIds<Row>(
  rows: Ref<readonly Row[]>,
  rowId: (row: Row) => string,
  options: { viewKey?: Ref<string> } = {},
) {
  const pulsing = shallowRef<ReadonlySet<string>>(new Set())
  let remembered = new Map<string, string>()
  let rememberedKey = options.viewKey?.value
  let timer: ReturnType<typeof setTimeout> | null = null

  function remember(list: readonly Row[]): Map<string, string> {
    const texts = new Map<string, string>()
    for (const row of list) {
      const id = rowId(row)
      if (id) texts.set(id, JSON.stringify(row))
    }
    return texts
  }

  remembered = remember(rows.value)

  watch(rows, (list) => {
    const texts = remember(list)
    // Rows of another page, filter or sort are a new view: like the first rows, they never pulse.
    const sameView = options.viewKey === undefined || options.viewKey.value === rememberedKey
    rememberedKey = options.viewKey?.value
    // Until some rows were shown there is nothing to compare with: the first rows never pulse.
    const compare = sameView && remembered.size > 0
    const changed = compare ? [...texts].filter(([id, text]) => remembered.get(id) !== text).map(([id]) => id) : []
    remembered = texts
    if (changed.length === 0) return
    pulsing.value = new Set(changed)
    if (timer !== null) clearTimeout(timer)
    timer = setTimeout(() => {
      timer = null
      pulsing.value = new Set()
    }, PULSE_MS)
  })

  onScopeDispose(() => {
    if (timer !== null) clearTimeout(timer)
  })

  return computed(() => pulsing.value)
}
