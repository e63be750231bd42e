import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { defineComponent, h, ref } from 'vue'
import BaseDialog from '../../src/components/BaseDialog.vue'
import Popover from '../../src/components/Popover.vue'

const mounted: VueWrapper[] = []
function open(props: Record<string, unknown>, slot?: () => unknown) {
  const w = mount(BaseDialog, {
    props: { title: '设置', ...props },
    slots: slot ? { default: slot } : {},
    attachTo: document.body,
  })
  mounted.push(w)
  return w
}
afterEach(() => {
  while (mounted.length) mounted.pop()!.unmount()
})

function escape(): void {
  window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
}

describe('BaseDialog', () => {
  it('closes only the topmost of two stacked dialogs per Escape', async () => {
    const lower = open({ title: '设置' })
    const upper = open({ title: '关于' })
    escape()
    expect(upper.emitted('close')).toHaveLength(1)
    expect(lower.emitted('close')).toBeUndefined()
    upper.unmount()
    mounted.splice(mounted.indexOf(upper), 1)
    escape()
    expect(lower.emitted('close')).toHaveLength(1)
  })

  it('leaves Escape to a popover opened inside it, then closes on the next one', async () => {
    const popoverOpen = ref(false)
    const dialog = open({ title: '我的账户' }, () =>
      h(Popover, { open: popoverOpen.value, onClose: () => (popoverOpen.value = false) }, () => [h('button', '确认')]),
    )
    popoverOpen.value = true
    await flushPromises()
    escape()
    await flushPromises()
    expect([popoverOpen.value, dialog.emitted('close')]).toEqual([false, undefined])
    escape()
    expect(dialog.emitted('close')).toHaveLength(1)
  })

  it('names itself and its close button, and passes its size as custom properties', () => {
    const w = open({ title: '连接状态', ariaLabel: '连接状态对话框', width: '640px' })
    const dialog = w.find('[role="dialog"]')
    expect(dialog.attributes('aria-label')).toBe('连接状态对话框')
    expect(dialog.attributes('aria-modal')).toBe('true')
    expect(dialog.attributes('style')).toContain('--dialog-width: 640px')
    expect(w.find('.dialog-close').attributes('aria-label')).toBe('关闭连接状态')
  })

  it('emits close for the backdrop itself and the close button, not for a click inside', async () => {
    const w = open({})
    await w.find('.dialog-header').trigger('click')
    expect(w.emitted('close')).toBeUndefined()
    await w.find('.dialog-backdrop').trigger('click')
    await w.find('.dialog-close').trigger('click')
    expect(w.emitted('close')).toHaveLength(2)
  })

  it('gives the focus back to what held it when it closes, unless the focus moved on meanwhile', async () => {
    const opener = document.createElement('button')
    const elsewhere = document.createElement('button')
    document.body.append(opener, elsewhere)
    try {
      opener.focus()
      const first = open({ title: '关于' })
      expect(document.activeElement).not.toBe(opener)
      first.unmount()
      mounted.splice(mounted.indexOf(first), 1)
      expect(document.activeElement).toBe(opener)

      opener.focus()
      const second = open({ title: '关于' })
      elsewhere.focus()
      second.unmount()
      mounted.splice(mounted.indexOf(second), 1)
      expect(document.activeElement).toBe(elsewhere)
    } finally {
      opener.remove()
      elsewhere.remove()
    }
  })

  it('takes the focus when mounted and keeps it on itself without focusable content', async () => {
    const w = open({ title: 't' })
    const dialog = w.find('[role="dialog"]').element as HTMLElement
    expect(document.activeElement).toBe(dialog)
    // The close button is the only focusable element: Tab wraps onto it.
    const close = w.find('.dialog-close').element as HTMLElement
    close.focus()
    await w.find('[role="dialog"]').trigger('keydown', { key: 'Tab' })
    expect(document.activeElement).toBe(close)
  })

  it('wraps Tab and Shift+Tab around the focusable elements', async () => {
    const Body = defineComponent({ render: () => [h('input', { id: 'a' }), h('button', { id: 'b' }, 'ok')] })
    const w = open({}, () => h(Body))
    const dialog = w.find('[role="dialog"]')
    const close = w.find('.dialog-close').element as HTMLElement
    const last = w.find('#b').element as HTMLElement
    last.focus()
    await dialog.trigger('keydown', { key: 'Tab' })
    expect(document.activeElement).toBe(close)
    await dialog.trigger('keydown', { key: 'Tab', shiftKey: true })
    expect(document.activeElement).toBe(last)
  })
})
