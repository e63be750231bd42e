import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { defineComponent, h, nextTick, ref } from 'vue'
import Tooltip from '../../src/components/Tooltip.vue'
import Popover from '../../src/components/Popover.vue'
import ConfirmPopover from '../../src/components/ConfirmPopover.vue'
import ClampText from '../../src/components/ClampText.vue'

const mounted: VueWrapper[] = []
function keep<T extends VueWrapper>(w: T): T {
  mounted.push(w)
  return w
}
beforeEach(() => vi.useFakeTimers())
afterEach(() => {
  while (mounted.length) mounted.pop()!.unmount()
  vi.useRealTimers()
})

function tooltip(props: Record<string, unknown> = {}) {
  return keep(
    mount(Tooltip, {
      props: { content: '刷新列表', ...props },
      slots: { default: () => h('button', { id: 'trigger' }, '刷新') },
      attachTo: document.body,
    }),
  )
}
const tipShown = (w: VueWrapper) => (w.find('[role="tooltip"]').element as HTMLElement).style.display !== 'none'

describe('Tooltip', () => {
  it('shows after 300 ms of hover and hides 120 ms after leaving', async () => {
    const w = tooltip()
    const trigger = w.find('#trigger')
    await trigger.trigger('mouseenter')
    await vi.advanceTimersByTimeAsync(299)
    expect(tipShown(w)).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    expect(tipShown(w)).toBe(true)
    expect(w.find('[role="tooltip"]').text()).toBe('刷新列表')
    await trigger.trigger('mouseleave')
    await vi.advanceTimersByTimeAsync(119)
    expect(tipShown(w)).toBe(true)
    await vi.advanceTimersByTimeAsync(1)
    expect(tipShown(w)).toBe(false)
  })

  it('stays shown when the pointer moves onto the tip within the hide delay', async () => {
    const w = tooltip()
    await w.find('#trigger').trigger('mouseenter')
    await vi.advanceTimersByTimeAsync(300)
    await w.find('#trigger').trigger('mouseleave')
    await vi.advanceTimersByTimeAsync(60)
    await w.find('[role="tooltip"]').trigger('mouseenter')
    await vi.advanceTimersByTimeAsync(500)
    expect(tipShown(w)).toBe(true)
  })

  it('hides on Escape before any other handler sees the key', async () => {
    const w = tooltip()
    const other = vi.fn()
    window.addEventListener('keydown', other)
    await w.find('#trigger').trigger('mouseenter')
    await vi.advanceTimersByTimeAsync(300)
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    await nextTick()
    expect(tipShown(w)).toBe(false)
    expect(other).not.toHaveBeenCalled()
    window.removeEventListener('keydown', other)
  })

  describe('under a layer that covers its trigger', () => {
    let covered = false
    let cover: HTMLElement
    const measured: Element[] = []
    beforeEach(() => {
      covered = false
      measured.length = 0
      cover = document.body.appendChild(document.createElement('div'))
      // Each element measured gets a box of its own; the window shows it there, or the layer over it.
      vi.spyOn(Element.prototype, 'getClientRects').mockImplementation(function (this: Element) {
        measured.push(this)
        return [new DOMRect(measured.length * 100, 10, 40, 20)] as unknown as DOMRectList
      })
      vi.spyOn(document, 'elementFromPoint').mockImplementation((x) =>
        covered ? cover : (measured[Math.floor(x / 100) - 1] ?? null),
      )
    })
    afterEach(() => cover.remove())

    it.each([
      ['covered before the delay ends never shows, and Escape reaches the layer', true, false, true],
      ['covered once shown hides on Escape, which reaches the layer', false, true, true],
      ['left uncovered takes Escape itself', false, false, false],
    ])('a tip %s', async (_what, coverFirst, coverAfter, layerGetsKey) => {
      const w = tooltip()
      const layer = vi.fn()
      window.addEventListener('keydown', layer)
      await w.find('#trigger').trigger('mouseenter')
      covered = coverFirst
      await vi.advanceTimersByTimeAsync(300)
      expect(tipShown(w)).toBe(!coverFirst)
      covered = covered || coverAfter
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
      await nextTick()
      expect(tipShown(w)).toBe(false)
      expect(layer).toHaveBeenCalledTimes(layerGetsKey ? 1 : 0)
      window.removeEventListener('keydown', layer)
    })
  })

  it('does not show while disabled, and hides when it becomes disabled', async () => {
    const w = tooltip({ disabled: true })
    await w.find('#trigger').trigger('mouseenter')
    await vi.advanceTimersByTimeAsync(300)
    expect(tipShown(w)).toBe(false)
    await w.setProps({ disabled: false })
    await w.find('#trigger').trigger('mouseleave')
    await w.find('#trigger').trigger('mouseenter')
    await vi.advanceTimersByTimeAsync(300)
    expect(tipShown(w)).toBe(true)
    await w.setProps({ disabled: true })
    expect(tipShown(w)).toBe(false)
  })

  it('describes the trigger with the tip only when asked', async () => {
    const w = tooltip()
    const tipId = w.find('[role="tooltip"]').attributes('id')
    expect(w.find('#trigger').attributes('aria-describedby')).toBe(tipId)
    await w.setProps({ ariaDescribedby: false })
    expect(w.find('#trigger').attributes('aria-describedby')).toBeUndefined()
  })

  it.each([
    ['a keyboard focus shows the tip at once', true, true],
    ['a mouse click that focuses the trigger does not', false, false],
  ])('%s', async (_name, focusVisible, shown) => {
    const matches = Element.prototype.matches
    vi.spyOn(Element.prototype, 'matches').mockImplementation(function (this: Element, selector: string) {
      return selector === ':focus-visible' ? focusVisible : matches.call(this, selector)
    })
    const w = tooltip()
    ;(w.find('#trigger').element as HTMLElement).focus()
    await nextTick()
    await nextTick()
    expect(tipShown(w)).toBe(shown)
    ;(w.find('#trigger').element as HTMLElement).blur()
    await nextTick()
    expect(tipShown(w)).toBe(false)
  })

  it('attaches to a positioned parent with anchor "parent" and hides the tip from assistive technology', async () => {
    const Host = defineComponent({
      render: () =>
        h('div', { id: 'parent', style: 'position: relative' }, [
          h(Tooltip, { content: '完整文本', anchor: 'parent' }),
        ]),
    })
    const w = keep(mount(Host, { attachTo: document.body }))
    await w.find('#parent').trigger('mouseenter')
    await vi.advanceTimersByTimeAsync(300)
    const tip = w.find('[role="tooltip"]')
    expect((tip.element as HTMLElement).style.display).not.toBe('none')
    expect(tip.attributes('aria-hidden')).toBe('true')
  })
})

describe('Popover', () => {
  function harness() {
    const open = ref(false)
    const closes = vi.fn()
    const Host = defineComponent({
      setup: () => () =>
        h('div', [
          h('button', { id: 'opener', onClick: () => (open.value = !open.value) }, '取消任务'),
          h(
            Popover,
            {
              open: open.value,
              onClose: () => {
                closes()
                open.value = false
              },
            },
            () => [h('button', { id: 'inside' }, '确认')],
          ),
          h('button', { id: 'outside' }, '别处'),
        ]),
    })
    const w = keep(mount(Host, { attachTo: document.body }))
    return { w, open, closes }
  }

  async function openFrom(w: VueWrapper, open: { value: boolean }) {
    ;(w.find('#opener').element as HTMLElement).focus()
    open.value = true
    await flushPromises()
  }

  it('moves focus into the card once it shows and returns it to the opener when closed', async () => {
    const { w, open } = harness()
    // A hidden card cannot take focus in a browser: the focus must wait until the card is positioned.
    let shownWhenFocused: boolean | null = null
    const onFocus = (event: FocusEvent) => {
      if ((event.target as Element).id === 'inside')
        shownWhenFocused = w.find('.popover-card').classes().includes('is-positioned')
    }
    document.addEventListener('focusin', onFocus)
    await openFrom(w, open)
    document.removeEventListener('focusin', onFocus)
    expect(document.activeElement).toBe(w.find('#inside').element)
    expect(shownWhenFocused).toBe(true)
    open.value = false
    await nextTick()
    expect(document.activeElement).toBe(w.find('#opener').element)
  })

  it('does not close itself for a press on its opener, but does for one outside', async () => {
    const { w, open, closes } = harness()
    await openFrom(w, open)
    w.find('#opener').element.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))
    w.find('#inside').element.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))
    expect(closes).not.toHaveBeenCalled()
    w.find('#outside').element.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))
    expect(closes).toHaveBeenCalledOnce()
  })

  it.each([
    ['Escape', () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))],
    [
      'a scroll of a container holding it',
      (w: VueWrapper) => {
        w.element.scrollTop = 40
        w.element.dispatchEvent(new Event('scroll'))
      },
    ],
    ['a scroll of another list', (w: VueWrapper) => w.find('#outside').element.dispatchEvent(new Event('scroll'))],
  ])('closes on %s', async (_name, act) => {
    const { w, open, closes } = harness()
    await openFrom(w, open)
    act(w)
    expect(closes).toHaveBeenCalledOnce()
  })

  it('stays open for the late notice of a scroll that came before it opened', async () => {
    const { w, open, closes } = harness()
    w.element.scrollTop = 40
    await openFrom(w, open)
    w.element.dispatchEvent(new Event('scroll'))
    document.dispatchEvent(new Event('scroll'))
    expect(closes).not.toHaveBeenCalled()
  })

  it('stays open while its own card scrolls', async () => {
    const { w, open, closes } = harness()
    await openFrom(w, open)
    w.find('.popover-card').element.dispatchEvent(new Event('scroll'))
    w.find('#inside').element.dispatchEvent(new Event('scroll'))
    expect(closes).not.toHaveBeenCalled()
  })

  it('stops listening once closed', async () => {
    const { w, open, closes } = harness()
    await openFrom(w, open)
    open.value = false
    await nextTick()
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    expect(closes).not.toHaveBeenCalled()
  })
})

describe('a menu in a popover', () => {
  function menu() {
    const Host = defineComponent({
      setup: () => () =>
        h('div', [
          h('button', { id: 'opener' }, '忽略'),
          h(Popover, { open: true }, () => [
            h('div', { role: 'menu' }, [
              h('button', { role: 'menuitem', id: 'a' }, '存量客户'),
              h('button', { role: 'menuitem', id: 'b', disabled: true }, '非买家'),
              h('button', { role: 'menuitem', id: 'c' }, '不相关'),
              h('button', { role: 'menuitem', id: 'd' }, '其他'),
            ]),
          ]),
        ]),
    })
    return keep(mount(Host, { attachTo: document.body }))
  }
  const press = (key: string) => {
    const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true })
    document.activeElement!.dispatchEvent(event)
    return event
  }

  it.each([
    ['ArrowDown', 'a', 'c'],
    ['ArrowDown', 'd', 'a'],
    ['ArrowUp', 'c', 'a'],
    ['ArrowUp', 'a', 'd'],
    ['End', 'a', 'd'],
    ['Home', 'd', 'a'],
  ])('moves with %s from %s to %s, past a disabled item, without scrolling', async (key, from, to) => {
    const w = menu()
    await flushPromises()
    ;(w.find(`#${from}`).element as HTMLElement).focus()
    expect(press(key).defaultPrevented).toBe(true)
    expect(document.activeElement?.id).toBe(to)
  })

  it('keeps the keys pressed in a card from scrolling the page under it, but leaves a field its own', async () => {
    const Host = defineComponent({
      setup: () => () =>
        h(Popover, { open: true }, () => [h('button', { id: 'inside' }, '确认'), h('input', { id: 'note' })]),
    })
    const w = keep(mount(Host, { attachTo: document.body }))
    await flushPromises()
    expect(document.activeElement?.id).toBe('inside')
    expect(['ArrowDown', 'PageDown', 'End', ' '].map((key) => press(key).defaultPrevented)).toEqual([
      true,
      true,
      true,
      false,
    ])
    ;(w.find('#note').element as HTMLElement).focus()
    expect(press('ArrowUp').defaultPrevented).toBe(false)
  })
})

describe('ConfirmPopover', () => {
  it('shows the lead-rejection texts by default and emits confirm and cancel', async () => {
    const w = keep(mount(ConfirmPopover, { props: { open: true }, attachTo: document.body }))
    await nextTick()
    expect(w.text()).toContain('确认拒绝？')
    expect(w.text()).toContain('该线索将不再进入发信流程。')
    const [cancel, confirm] = w.findAll('button')
    expect(confirm!.classes()).toContain('btn-danger')
    await confirm!.trigger('click')
    await cancel!.trigger('click')
    expect(w.emitted('confirm')).toHaveLength(1)
    expect(w.emitted('cancel')).toHaveLength(1)
  })

  it('disables the confirmation, uses a neutral style and hides an empty body when asked', async () => {
    const w = keep(
      mount(ConfirmPopover, {
        props: { open: true, title: '确认重跑？', body: '', confirmLabel: '重跑', danger: false, disabled: true },
        attachTo: document.body,
      }),
    )
    await nextTick()
    const confirm = w.findAll('button')[1]!
    expect(confirm.text()).toBe('重跑')
    expect(confirm.classes()).toContain('btn-neutral')
    expect(confirm.attributes('disabled')).toBeDefined()
    expect(w.find('.confirm-body').exists()).toBe(false)
  })
})

describe('ClampText', () => {
  it('keeps "已复制" for 1.5 s after the last of two quick copies, without bubbling', async () => {
    const writeText = vi.fn().mockResolvedValue(undefined)
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true })
    const rowClick = vi.fn()
    const Host = defineComponent({
      render: () =>
        h('div', { onClick: rowClick }, [h(ClampText, { text: 'sales@haishu-cnc.cn', copyable: true, lines: 2 })]),
    })
    const w = keep(mount(Host, { attachTo: document.body }))
    const button = () => w.find('.clamp-copy')
    await button().trigger('click')
    await vi.advanceTimersByTimeAsync(1_000)
    await button().trigger('click')
    await vi.advanceTimersByTimeAsync(1_000)
    expect(button().attributes('aria-label')).toBe('已复制')
    await vi.advanceTimersByTimeAsync(500)
    expect(button().attributes('aria-label')).toBe('复制')
    expect(writeText).toHaveBeenCalledWith('sales@haishu-cnc.cn')
    expect(rowClick).not.toHaveBeenCalled()
    expect(w.find('.clamp-text').classes()).toContain('clamp-2')
  })

  it('gives up focus on a copy to the spot right after its button, never to the page', async () => {
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: vi.fn() }, configurable: true })
    const w = keep(mount(ClampText, { props: { text: '+84 24 3826 1234', copyable: true }, attachTo: document.body }))
    const button = w.find('.clamp-copy').element as HTMLElement
    button.focus()
    button.click()
    const now = document.activeElement!
    expect(now).not.toBe(button)
    expect(w.element.contains(now)).toBe(true)
    expect(button.compareDocumentPosition(now) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy()
  })

  it('logs a failed copy and does not claim it was copied', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    Object.defineProperty(navigator, 'clipboard', {
      value: { writeText: vi.fn().mockRejectedValue(new Error('denied')) },
      configurable: true,
    })
    const w = keep(mount(ClampText, { props: { text: 'x', copyable: true }, attachTo: document.body }))
    await w.find('.clamp-copy').trigger('click')
    await vi.advanceTimersByTimeAsync(0)
    expect(w.find('.clamp-copy').attributes('aria-label')).toBe('复制')
    expect(error.mock.calls[0]![0]).toBe('复制到剪贴板失败:')
  })

  it('shows no hover tooltip for an empty text', async () => {
    const w = keep(mount(ClampText, { props: { text: '' }, attachTo: document.body }))
    await w.find('.clamp-wrap').trigger('mouseenter')
    await vi.advanceTimersByTimeAsync(300)
    expect((w.find('[role="tooltip"]').element as HTMLElement).style.display).toBe('none')
  })
})
