import { afterEach, describe, expect, it } from 'vitest'
import { drawerEntry, rememberOpener } from '../../../src/frame/drawer/drawerFocus'

afterEach(() => {
  document.body.innerHTML = ''
})

// A list view: a tool bar, then a table whose rows open the drawer.
function listView(): HTMLElement {
  document.body.innerHTML = `
    <section id="view">
      <div class="tools"><button id="refresh">刷新</button></div>
      <table><tbody id="rows">
        <tr tabindex="0" id="r1"></tr><tr tabindex="0" id="r2"></tr><tr tabindex="0" id="r3"></tr>
      </tbody></table>
    </section>`
  return document.getElementById('r2')!
}

describe('focus back from the drawer', () => {
  it.each([
    ['to the row that opened it', () => undefined, 'r2'],
    ['to the row now in its place when that row left the list', () => document.getElementById('r2')!.remove(), 'r3'],
    [
      'to the last row when the rows from it on left',
      () => ['r2', 'r3'].forEach((id) => document.getElementById(id)!.remove()),
      'r1',
    ],
    ['to the nearest control when the whole list went', () => document.querySelector('table')!.remove(), 'refresh'],
    [
      'to the nearest control when its view went inert',
      () => {
        document.getElementById('rows')!.setAttribute('inert', '')
      },
      'refresh',
    ],
  ])('goes %s', (_case, change, focused) => {
    const back = rememberOpener(listView())
    change()
    back.restore()
    expect(document.activeElement?.id).toBe(focused)
  })
})

describe('focus into the drawer', () => {
  it.each([
    ['its heading, focusable from script only', '<h2>Hanoi Tools JSC</h2><button>×</button>', 'H2', '-1'],
    ['its first control when it has no heading', '<p>加载中…</p><button>×</button>', 'BUTTON', null],
  ])('goes to %s', (_case, html, tag, tabindex) => {
    document.body.innerHTML = `<aside>${html}</aside>`
    const entry = drawerEntry(document.querySelector('aside')!)
    expect([entry?.tagName, entry?.getAttribute('tabindex')]).toEqual([tag, tabindex])
  })
})
